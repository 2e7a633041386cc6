#include "bastra/Thread.h"

#include <algorithm>
#include <chrono>
#ifdef __linux__
#include <sched.h>
#endif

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
    m_thread = std::thread([this, &r] {
        m_runner.store(std::this_thread::get_id(), std::memory_order_release);
        try {
            r.run();
        } catch (...) {
            // Runnables log their own failures; nothing may end the process here.
        }
    });
}

void Thread::join()
{
    // A runnable joining its own thread would deadlock; checked before the lock,
    // which another joiner may hold while it waits for this very thread.
    if (m_runner.load(std::memory_order_acquire) == std::this_thread::get_id())
        return;
    std::lock_guard<std::mutex> guard(m_joinLock);
    if (m_thread.joinable())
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

int Thread::usableCores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace CORE
