#include "bastra/Thread.h"

#include <chrono>

namespace CORE {

Thread::~Thread()
{
    join();
}

void Thread::start(Runnable& r)
{
    std::lock_guard<std::mutex> guard(m_joinLock);
    if (m_thread.joinable())
        m_thread.join();
    m_running.store(true, std::memory_order_release);
    m_thread = std::thread([&r] {
        try {
            r.run();
        } catch (...) {
            // Runnables log their own failures; nothing may end the process here.
        }
    });
}

void Thread::join()
{
    std::lock_guard<std::mutex> guard(m_joinLock);
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        return; // a runnable joining itself would deadlock
    m_thread.join();
}

void Thread::stop()
{
    m_running.store(false, std::memory_order_release);
}

void Thread::sleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace CORE
