// Lets a caller withdraw a receiver: after cancel(user) returns, no callback
// carrying that user value is running or will start for any operation that
// existed at that moment. Operations started later are not affected.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tevra::sdk {

// One operation's right to call back; shared by the operation and the gate.
struct CallbackTicket {
    explicit CallbackTicket(void* u) : user(u) {}
    void* const user;
    bool cancelled = false; // guarded by the gate's mutex
};

class CCallbackGate {
public:
    std::shared_ptr<CallbackTicket> issue(void* user);
    // Runs fn unless the ticket was cancelled; cancel() waits for it.
    void deliver(const std::shared_ptr<CallbackTicket>& ticket, const std::function<void()>& fn);
    void cancel(void* user);
    // Cancels everything (SDK shutdown).
    void cancelAll();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<std::weak_ptr<CallbackTicket>> m_tickets;
    std::map<void*, int> m_running; // callbacks in progress per user value
};

} // namespace tevra::sdk
