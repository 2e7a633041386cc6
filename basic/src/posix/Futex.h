// Sleeping and waking on a 32-bit word (Linux futex), with deadlines on the
// monotonic clock. Shared by the lock, event and thread records.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace ZK_LIB::posix {

// A point on CLOCK_MONOTONIC, or "none" for waits without limit.
struct Deadline {
    timespec at{};
    bool infinite = true;

    // INFINITE_EX (0xFFFFFFFF) gives "none".
    static Deadline AfterMs(unsigned long ms);
    bool Passed() const;
};

// Sleeps while `word` holds `expected`, until woken or the deadline passes.
// May return early for no reason: callers re-check their condition. Returns
// false only when the deadline has passed.
bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const Deadline& deadline);

// As FutexWait, and a cancellation point: a pending or arriving
// pthread_cancel ends the thread here (by unwinding), as glibc's own blocking
// calls do.
bool FutexWaitCancellable(std::atomic<uint32_t>& word, uint32_t expected, const Deadline& deadline);

// Wakes up to `count` threads sleeping on `word`.
void FutexWake(std::atomic<uint32_t>& word, int count);

}  // namespace ZK_LIB::posix
