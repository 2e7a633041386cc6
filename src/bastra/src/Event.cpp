/*
 * Implements the event as a mutex-guarded flag plus a condition variable; the flag outlasts the
 * notification, so a set() made before wait() is not lost.
 */
#include "bastra/Event.h"

#include <chrono>

namespace CORE {

void Event::set()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_set = true;
    }
    if (m_autoReset)
        m_cond.notify_one();
    else
        m_cond.notify_all();
}

void Event::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_set = false;
}

void Event::wait()
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate absorbs spurious wakeups and signals that another waiter has already consumed.
    m_cond.wait(guard, [this] { return m_set; });
    if (m_autoReset)
        m_set = false;
}

bool Event::tryWait(long milliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_cond.wait_for(guard, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                         [this] { return m_set; }))
        return false;
    if (m_autoReset)
        m_set = false;
    return true;
}

} // namespace CORE
