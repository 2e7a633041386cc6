#include "ParaTimerImp.h"

#include "Interlocked.h"
#include "Platform.h"

#include <new>

namespace ZK_LIB {

namespace {
// The timer object whose worker runs on this thread, if any.
thread_local CParaTimerImp* t_workerOf = nullptr;
}  // namespace

CParaTimerImp::CParaTimerImp() : m_stop(0), m_exitVotes(0) {}

CParaTimerImp::~CParaTimerImp() = default;

bool CParaTimerImp::Start() { return CreateThreadEx(m_worker, 0, &CParaTimerImp::WorkerMain, this, 0, nullptr) == 0; }

int CParaTimerImp::Add(int id, unsigned int intervalMs, ParaTimerCallback callback, void* parameter) {
    m_lock.Lock();
    int result = -1;
    if (m_entries.size() < kMaxTimers && id != 0 && callback) {
        bool exists = false;
        for (const Entry& e : m_entries) {
            if (e.id == id) {
                exists = true;
                break;
            }
        }
        if (!exists) {
            try {
                m_entries.push_back(Entry{id, intervalMs < kMinIntervalMs ? kMinIntervalMs : intervalMs,
                                          static_cast<uint32_t>(GetTickCountEx()), callback, parameter});
                result = id;
            } catch (const std::bad_alloc&) {
                result = -1;
            }
        }
    }
    m_lock.UnLock();
    return result;
}

size_t CParaTimerImp::Remove(int id) {
    m_lock.Lock();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].id == id) {
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    const size_t left = m_entries.size();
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
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_stop.load(std::memory_order_relaxed) != 0) return;
        const Entry& e = m_entries[i];
        if (static_cast<uint32_t>(now - e.startTick) < e.intervalMs) continue;
        const int id = e.id;
        e.callback(id, e.parameter);
        // A callback that broke the rules may have changed the table: touch
        // the slot again only if it still holds this timer.
        if (i < m_entries.size() && m_entries[i].id == id)
            m_entries[i].startTick = static_cast<uint32_t>(GetTickCountEx());
    }
}

}  // namespace ZK_LIB
