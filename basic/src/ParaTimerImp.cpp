#include "ParaTimerImp.h"

#include "Interlocked.h"
#include "Platform.h"

#include <new>

namespace ZK_LIB {

namespace {
// The timer object whose worker runs on this thread, if any.
thread_local CParaTimerImp* t_workerOf = nullptr;

// Room for one more element, growing geometrically.
template <class V>
void Reserve(V& v) {
    if (v.size() == v.capacity()) v.reserve(v.empty() ? 16 : v.size() * 2);
}
}  // namespace

CParaTimerImp::CParaTimerImp() : m_stop(0), m_exitVotes(0) {}

CParaTimerImp::~CParaTimerImp() = default;

bool CParaTimerImp::Start() { return CreateThreadEx(m_worker, 0, &CParaTimerImp::WorkerMain, this, 0, nullptr) == 0; }

int CParaTimerImp::Add(int id, unsigned int intervalMs, ParaTimerCallback callback, void* parameter) {
    m_lock.Lock();
    int result = -1;
    if (m_targets.size() < kMaxTimers && id != 0 && callback && m_ids.count(id) == 0) {
        try {
            // Grow first so that the pushes below cannot half-fail.
            Reserve(m_timing);
            Reserve(m_targets);
            m_ids.insert(id);
            m_timing.push_back(Timing{static_cast<uint32_t>(GetTickCountEx()),
                                      intervalMs < kMinIntervalMs ? kMinIntervalMs : intervalMs});
            m_targets.push_back(Target{id, callback, parameter});
            result = id;
        } catch (const std::bad_alloc&) {
        }
    }
    m_lock.UnLock();
    return result;
}

size_t CParaTimerImp::Remove(int id) {
    m_lock.Lock();
    if (m_ids.erase(id) != 0) {
        // From the back: the most recently set timers are the likeliest to go.
        for (size_t i = m_targets.size(); i-- > 0;) {
            if (m_targets[i].id == id) {
                m_timing.erase(m_timing.begin() + static_cast<std::ptrdiff_t>(i));
                m_targets.erase(m_targets.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    const size_t left = m_targets.size();
    m_lock.UnLock();
    return left;
}

bool CParaTimerImp::Stop() {
    m_stop.store(1, std::memory_order_release);
    if (!m_worker.IsValid()) return true;
    // From inside a callback the worker cannot end while we wait for it.
    const bool ended = t_workerOf != this && WaitForSingleObjectEx(m_worker, kStopWaitMs) == WAIT_OBJECT_0_EX;
    if (ended) return true;
    return m_exitVotes.fetch_add(1, std::memory_order_acq_rel) == 1;
}

unsigned long BASIC_CALL CParaTimerImp::WorkerMain(void* self) {
    auto* timer = static_cast<CParaTimerImp*>(self);
    t_workerOf = timer;
    timer->Run();
    t_workerOf = nullptr;
    // After this vote the object may already be gone: touch nothing of it.
    if (timer->m_exitVotes.fetch_add(1, std::memory_order_acq_rel) == 1) delete timer;
    return 0;
}

void CParaTimerImp::Run() {
    while (m_stop.load(std::memory_order_acquire) == 0) {
        m_lock.Lock();
        Scan();
        m_lock.UnLock();
        detail::SleepMs(kPollMs);
    }
}

void CParaTimerImp::Scan() {
    const uint32_t now = static_cast<uint32_t>(GetTickCountEx());
    size_t i = 0;
    for (;;) {
        // Tight search for the next due timer; nothing else is touched.
        const size_t n = m_timing.size();
        while (i < n && static_cast<uint32_t>(now - m_timing[i].startTick) < m_timing[i].intervalMs) ++i;
        if (i >= n || m_stop.load(std::memory_order_relaxed) != 0) return;
        const Target t = m_targets[i];
        t.callback(t.id, t.parameter);
        // A callback that broke the rules may have changed the table: touch
        // the slot again only if it still holds this timer.
        if (i < m_targets.size() && m_targets[i].id == t.id)
            m_timing[i].startTick = static_cast<uint32_t>(GetTickCountEx());
        ++i;
    }
}

}  // namespace ZK_LIB
