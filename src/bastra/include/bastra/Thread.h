#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "bastra/Runnable.h"

namespace CORE {

// One operating-system thread that runs a Runnable.
//
// Lifecycle: start(r) runs r.run() on a new thread; join() waits for run() to
// return; stop() marks the thread finished. isRunning() is true from start()
// until stop(): it does not clear itself when run() returns, callers (or the
// runnable as its own last step) call stop().
//
// Threads: start/join/stop may be called from any thread except that join()
// from the thread itself returns at once instead of deadlocking. The Runnable
// must outlive the thread. An exception escaping run() is swallowed so that it
// cannot end the process; runnables catch and log their own.
// The destructor joins a thread that is still attached.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts r.run() on a new thread. A previous run of this object is joined first.
    void start(Runnable& r);
    // Waits until run() has returned; at once for a thread never started or already joined.
    void join();
    // Marks the thread finished (isRunning() becomes false); does not interrupt run().
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // Recorded only: raising thread priority needs privileges on Linux, and the
    // callers' threads all run at one level anyway.
    void setPriority(int priority) { m_priority = priority; }
    int getPriority() const { return m_priority; }

    static void sleep(int milliseconds);
    // The cores this process may run on (at least 1): fewer than the
    // machine's where its CPU affinity is narrowed (taskset, a container's
    // cpuset), which std::thread::hardware_concurrency does not see.
    static int usableCores();

private:
    std::thread m_thread;
    std::mutex m_joinLock; // serialises join/start so two joiners never race
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_runner{}; // id of the thread running run()
    int m_priority = 0;
};

} // namespace CORE
