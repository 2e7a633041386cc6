#include "CCallbackGate.h"

#include <algorithm>

namespace tevra::sdk {

// The user value of the callback this thread is inside, if any, so a
// receiver that cancels itself from its own callback does not wait forever.
static thread_local void* t_inCallbackFor = nullptr;
static thread_local bool t_inCallback = false;

std::shared_ptr<CallbackTicket> CCallbackGate::issue(void* user)
{
    auto t = std::make_shared<CallbackTicket>(user);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tickets.erase(std::remove_if(m_tickets.begin(), m_tickets.end(), [](auto& w) { return w.expired(); }),
                    m_tickets.end());
    m_tickets.push_back(t);
    return t;
}

void CCallbackGate::deliver(const std::shared_ptr<CallbackTicket>& ticket, const std::function<void()>& fn)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ticket->cancelled)
            return;
        ++m_running[ticket->user];
    }
    void* outerUser = t_inCallbackFor;
    bool outer = t_inCallback;
    t_inCallbackFor = ticket->user;
    t_inCallback = true;
    fn(); // no lock held: the callback may call back into the SDK
    t_inCallbackFor = outerUser;
    t_inCallback = outer;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_running[ticket->user] == 0)
        m_running.erase(ticket->user);
    m_idle.notify_all();
}

void CCallbackGate::cancel(void* user)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& w : m_tickets)
        if (auto t = w.lock(); t && t->user == user)
            t->cancelled = true;
    int own = (t_inCallback && t_inCallbackFor == user) ? 1 : 0;
    m_idle.wait(lock, [&] {
        auto it = m_running.find(user);
        return it == m_running.end() || it->second <= own;
    });
}

void CCallbackGate::cancelAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& w : m_tickets)
        if (auto t = w.lock())
            t->cancelled = true;
    // A host may end from inside a callback: that one is not waited for.
    void* own = t_inCallback ? t_inCallbackFor : nullptr;
    m_idle.wait(lock, [&] {
        for (auto& [user, n] : m_running)
            if (n > (t_inCallback && user == own ? 1 : 0))
                return false;
        return true;
    });
}

} // namespace tevra::sdk
