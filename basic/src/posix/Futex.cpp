#include "Futex.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ZK_LIB::posix {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit words");

Deadline Deadline::AfterMs(unsigned long ms) {
    Deadline d;
    if (ms == 0xFFFFFFFFUL) return d;
    d.infinite = false;
    clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += static_cast<time_t>(ms / 1000);
    d.at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
        d.at.tv_nsec -= 1000000000L;
        ++d.at.tv_sec;
    }
    return d;
}

bool Deadline::Passed() const {
    if (infinite) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec >= at.tv_nsec);
}

static uint32_t* Addr(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so repeated
// early wake-ups never stretch the total wait.
static long RawWait(uint32_t* addr, uint32_t expected, const timespec* at) {
    return syscall(SYS_futex, addr, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, at, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

// Asynchronous cancellation is enabled only around the blocking system call,
// exactly how glibc makes its own blocking calls cancellation points. Nothing
// in this frame needs clean-up, so unwinding out of it at any instruction is
// safe; the callers' clean-ups sit at this call.
__attribute__((noinline)) static long RawWaitCancellable(uint32_t* addr, uint32_t expected, const timespec* at) {
    int oldType = 0;
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &oldType);
    long r = RawWait(addr, expected, at);
    int err = errno;
    pthread_setcanceltype(oldType, &oldType);
    errno = err;
    return r;
}

static bool Finish(long r, const Deadline& deadline) {
    if (r == -1 && errno == ETIMEDOUT) return false;
    return !deadline.Passed();
}

bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const Deadline& deadline) {
    long r = RawWait(Addr(word), expected, deadline.infinite ? nullptr : &deadline.at);
    return Finish(r, deadline);
}

bool FutexWaitCancellable(std::atomic<uint32_t>& word, uint32_t expected, const Deadline& deadline) {
    pthread_testcancel();
    long r = RawWaitCancellable(Addr(word), expected, deadline.infinite ? nullptr : &deadline.at);
    return Finish(r, deadline);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, Addr(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

}  // namespace ZK_LIB::posix
