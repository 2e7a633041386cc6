// Event record: a futex word (0 lowered, 1 raised) plus a count of sleepers,
// so that raising an event nobody waits for costs no system call.
#include "OSEvent.h"

#include "Futex.h"

#include <climits>
#include <new>

namespace ZK_LIB {

namespace {

struct EventRecord {
    std::atomic<uint32_t> raised{0};
    std::atomic<uint32_t> sleepers{0};
    bool manualReset = false;

    bool TryConsume() {
        if (manualReset) return raised.load(std::memory_order_acquire) == 1;
        uint32_t one = 1;
        return raised.compare_exchange_strong(one, 0, std::memory_order_acquire, std::memory_order_relaxed);
    }
};

// Keeps the sleeper count right when a wait is left by cancellation.
struct SleeperMark {
    explicit SleeperMark(EventRecord& r) : rec(r) { rec.sleepers.fetch_add(1, std::memory_order_seq_cst); }
    ~SleeperMark() { rec.sleepers.fetch_sub(1, std::memory_order_relaxed); }
    EventRecord& rec;
};

EventRecord* Record(void* handle) { return static_cast<EventRecord*>(handle); }

}  // namespace

COSEvent::COSEvent() : m_hEvent(nullptr), m_bValid(0), m_bManualReset(0) {}

COSEvent::~COSEvent() { CloseEventEx(*this); }

int CreateEventExA(COSEvent& event, int manualReset, int initialState) {
    auto* rec = new (std::nothrow) EventRecord;
    if (!rec) {
        event.m_hEvent = nullptr;
        event.m_bValid = 0;
        return -1;
    }
    rec->manualReset = manualReset != 0;
    rec->raised.store(initialState ? 1 : 0, std::memory_order_relaxed);
    event.m_hEvent = rec;
    event.m_bValid = 1;
    event.m_bManualReset = manualReset;
    return 0;
}

int SetEventEx(COSEvent& event) {
    if (!event.m_bValid || !event.m_hEvent) return 0;
    EventRecord* rec = Record(event.m_hEvent);
    // seq_cst store then load pairs with the waiter's seq_cst increment then
    // re-check: either the waiter sees the raise or we see the waiter.
    rec->raised.store(1, std::memory_order_seq_cst);
    if (rec->sleepers.load(std::memory_order_seq_cst) != 0) posix::FutexWake(rec->raised, rec->manualReset ? INT_MAX : 1);
    return 1;
}

int ResetEventEx(COSEvent& event) {
    if (!event.m_bValid || !event.m_hEvent) return 0;
    Record(event.m_hEvent)->raised.store(0, std::memory_order_release);
    return 1;
}

unsigned long WaitForSingleObjectEx(COSEvent& event, unsigned long timeoutMs) {
    if (!event.m_bValid || !event.m_hEvent) return WAIT_FAILED_EX;
    EventRecord* rec = Record(event.m_hEvent);
    if (rec->TryConsume()) return WAIT_OBJECT_0_EX;
    if (timeoutMs == 0) return WAIT_TIMEOUT_EX;

    const posix::Deadline deadline = posix::Deadline::AfterMs(timeoutMs);
    SleeperMark mark(*rec);
    for (;;) {
        if (rec->TryConsume()) return WAIT_OBJECT_0_EX;
        if (!posix::FutexWaitCancellable(rec->raised, 0, deadline)) {
            return rec->TryConsume() ? WAIT_OBJECT_0_EX : WAIT_TIMEOUT_EX;
        }
    }
}

void CloseEventEx(COSEvent& event) {
    if (!event.m_bValid) return;
    delete Record(event.m_hEvent);
    event.m_hEvent = nullptr;
    event.m_bValid = 0;
}

}  // namespace ZK_LIB
