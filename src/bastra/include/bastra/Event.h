#pragma once
#include <condition_variable>
#include <mutex>

namespace CORE {

// A signal between threads.
//
// Auto-reset (the decode library always asks for it): set() releases exactly
// one wait(); when nobody waits, the next wait() returns at once and consumes
// the signal. Several set() calls with no waiter count as one.
// Manual-reset (autoReset = false): once set, every wait() returns until reset().
class Event {
public:
    explicit Event(bool autoReset = true) : m_autoReset(autoReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Blocks until the event is set.
    void wait();
    // Like wait() but gives up after the given time; true when the event was set.
    bool tryWait(long milliseconds);

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_set = false;
    const bool m_autoReset;
};

} // namespace CORE
