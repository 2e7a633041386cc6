// Thread record shared by the handle and the running thread; whichever lets go
// last frees it, so a closed handle never stops the thread and an ended thread
// never invalidates a handle. The pthread stays joinable while the handle is
// open, which keeps pthread_cancel on it valid.
#include "OSThread.h"

#include "Futex.h"

#include <climits>
#include <limits.h>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ZK_LIB {

namespace {

struct ThreadRecord {
    std::atomic<uint32_t> refs{2};       // the handle and the thread
    std::atomic<uint32_t> ended{0};      // 1 once the routine returned or was cancelled
    std::atomic<uint32_t> released{1};   // 0 while held back by a suspended start
    std::atomic<uint32_t> idKnown{0};
    std::atomic<long> tid{0};
    pthread_t thread{};
    ThreadStartRoutineEx routine = nullptr;
    void* argument = nullptr;

    void Drop() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

// Runs when the thread leaves its routine, by return or by cancellation
// (glibc unwinds cancelled threads, so destructors run).
struct EndMark {
    explicit EndMark(ThreadRecord* r) : rec(r) {}
    ~EndMark() {
        rec->ended.store(1, std::memory_order_release);
        posix::FutexWake(rec->ended, INT_MAX);
        rec->Drop();
    }
    ThreadRecord* rec;
};

void* Trampoline(void* p) {
    auto* rec = static_cast<ThreadRecord*>(p);
    EndMark end(rec);
    rec->tid.store(static_cast<long>(syscall(SYS_gettid)), std::memory_order_relaxed);
    rec->idKnown.store(1, std::memory_order_release);
    posix::FutexWake(rec->idKnown, INT_MAX);
    while (rec->released.load(std::memory_order_acquire) == 0)
        posix::FutexWaitCancellable(rec->released, 0, posix::Deadline{});
    rec->routine(rec->argument);
    return nullptr;
}

ThreadRecord* Record(void* handle) { return static_cast<ThreadRecord*>(handle); }

constexpr unsigned long kKnownFlags = THREAD_CREATE_SUSPENDED_EX | THREAD_STACK_SIZE_IS_RESERVATION_EX;

}  // namespace

COSThread::COSThread() : m_hThread(nullptr), m_bValid(0) {}

COSThread::~COSThread() { CloseThreadEx(*this); }

int CreateThreadEx(COSThread& thread, unsigned long stackSize, ThreadStartRoutineEx routine, void* argument,
                   unsigned long creationFlags, unsigned long* threadId) {
    thread.m_hThread = nullptr;
    thread.m_bValid = 0;
    if (!routine || (creationFlags & ~kKnownFlags) != 0) return -1;

    auto* rec = new (std::nothrow) ThreadRecord;
    if (!rec) return -1;
    rec->routine = routine;
    rec->argument = argument;
    if (creationFlags & THREAD_CREATE_SUSPENDED_EX) rec->released.store(0, std::memory_order_relaxed);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete rec;
        return -1;
    }
    int rc = 0;
    if (stackSize != 0) {
        const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
        const unsigned long minimum = static_cast<unsigned long>(PTHREAD_STACK_MIN);
        unsigned long size = stackSize < minimum ? minimum : stackSize;
        size = (size + page - 1) / page * page;
        rc = pthread_attr_setstacksize(&attr, size);
    }
    if (rc == 0) rc = pthread_create(&rec->thread, &attr, Trampoline, rec);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete rec;
        return -1;
    }

    thread.m_hThread = rec;
    thread.m_bValid = 1;
    if (threadId) {
        while (rec->idKnown.load(std::memory_order_acquire) == 0)
            posix::FutexWait(rec->idKnown, 0, posix::Deadline{});
        *threadId = static_cast<unsigned long>(rec->tid.load(std::memory_order_relaxed));
    }
    return 0;
}

unsigned long ResumeThreadEx(COSThread& thread) {
    if (!thread.m_bValid || !thread.m_hThread) return WAIT_FAILED_EX;
    ThreadRecord* rec = Record(thread.m_hThread);
    if (rec->released.exchange(1, std::memory_order_acq_rel) != 0) return 0;
    posix::FutexWake(rec->released, INT_MAX);
    return 1;
}

void CloseThreadEx(COSThread& thread) {
    if (!thread.m_bValid) return;
    if (ThreadRecord* rec = Record(thread.m_hThread)) {
        // An ended thread is joined so its stack is gone when we return; a
        // running one (or the caller itself) is detached to run on alone.
        if (rec->ended.load(std::memory_order_acquire) && !pthread_equal(rec->thread, pthread_self()))
            pthread_join(rec->thread, nullptr);
        else
            pthread_detach(rec->thread);
        rec->Drop();
    }
    thread.m_hThread = nullptr;
    thread.m_bValid = 0;
}

int TerminateThreadEx(COSThread& thread, unsigned long /*exitCode*/) {
    if (!thread.m_bValid || !thread.m_hThread) return 0;
    ThreadRecord* rec = Record(thread.m_hThread);
    if (rec->ended.load(std::memory_order_acquire)) return 1;
    return pthread_cancel(rec->thread) == 0 ? 1 : 0;
}

unsigned long WaitForSingleObjectEx(COSThread& thread, unsigned long timeoutMs) {
    if (!thread.m_bValid || !thread.m_hThread) return WAIT_FAILED_EX;
    ThreadRecord* rec = Record(thread.m_hThread);
    if (rec->ended.load(std::memory_order_acquire)) return WAIT_OBJECT_0_EX;
    if (timeoutMs == 0) return WAIT_TIMEOUT_EX;
    const posix::Deadline deadline = posix::Deadline::AfterMs(timeoutMs);
    for (;;) {
        if (rec->ended.load(std::memory_order_acquire)) return WAIT_OBJECT_0_EX;
        if (!posix::FutexWaitCancellable(rec->ended, 0, deadline))
            return rec->ended.load(std::memory_order_acquire) ? WAIT_OBJECT_0_EX : WAIT_TIMEOUT_EX;
    }
}

}  // namespace ZK_LIB
