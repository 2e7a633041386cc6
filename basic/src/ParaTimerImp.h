// The one process-wide timer object behind SetTimer_Para / KillTimer_Para.
#pragma once

#include "Mutex.h"
#include "OSThread.h"
#include "ParaTimer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace ZK_LIB {

class CParaTimerImp {
public:
    static constexpr size_t kMaxTimers = 10000;
    static constexpr uint32_t kMinIntervalMs = 10;
    static constexpr unsigned kPollMs = 5;
    static constexpr unsigned long kStopWaitMs = 5000;

    CParaTimerImp();
    virtual ~CParaTimerImp();

    CParaTimerImp(const CParaTimerImp&) = delete;
    CParaTimerImp& operator=(const CParaTimerImp&) = delete;

    // Starts the worker; false if the platform refused (timers then never fire).
    bool Start();
    // Appends a timer; the id, or -1 (see SetTimer_Para).
    int Add(int id, unsigned int intervalMs, ParaTimerCallback callback, void* parameter);
    // Removes a timer if present; the number of timers left.
    size_t Remove(int id);
    // Stops the worker. True when the caller must delete the object now; false
    // when the worker is still running and will delete it when it ends.
    bool Stop();

private:
    // A timer's fields, split by use: the scan reads only the timing half,
    // so 10000 timers stay within 80 KB of contiguous memory.
    struct Timing {
        uint32_t startTick;  // when set, later when its last call returned
        uint32_t intervalMs;
    };
    struct Target {
        int id;
        ParaTimerCallback callback;
        void* parameter;
    };

    static unsigned long BASIC_CALL WorkerMain(void* self);
    void Run();
    void Scan();

    // Timers in the order set; entry i of both vectors is one timer.
    std::vector<Timing> m_timing;
    std::vector<Target> m_targets;
    std::unordered_set<int> m_ids;  // ids present, for the duplicate test
    COSThread m_worker;
    std::atomic<int> m_stop;
    RXMutex m_lock;                // guards the timer table; held through a whole scan
    // Hand-over between Stop() and a worker that outlived the wait: the second
    // of the two to arrive deletes the object.
    std::atomic<int> m_exitVotes;
};

}  // namespace ZK_LIB
