// Three-state futex lock (free / held / held with possible sleepers) with an
// owner word for recursion; the ownerless mode simply records no owner.
#include "CriticalSection.h"

#include "Futex.h"

#include <pthread.h>

namespace ZK_LIB {

namespace {
// pthread_self() is a single TLS read; gettid() would be a system call.
inline uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }
}  // namespace

CCriticalSection::CCriticalSection() : m_state(0), m_owner(0), m_recursion(0) {}

CCriticalSection::~CCriticalSection() = default;

void CCriticalSection::Acquire() {
    uint32_t c = 0;
    if (m_state.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    // Contended: mark "sleepers possible" so the releasing thread wakes one.
    if (c != 2) c = m_state.exchange(2, std::memory_order_acquire);
    while (c != 0) {
        posix::FutexWait(m_state, 2, posix::Deadline{});
        c = m_state.exchange(2, std::memory_order_acquire);
    }
}

void CCriticalSection::Enter() {
    const uintptr_t self = Self();
    // Only the owner itself can have stored its own id here.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_recursion;
        return;
    }
    Acquire();
    m_owner.store(self, std::memory_order_relaxed);
    m_recursion = 1;
}

void CCriticalSection::EnterOwnerless() {
    Acquire();
    m_recursion = 1;
}

bool CCriticalSection::TryEnter() {
    const uintptr_t self = Self();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_recursion;
        return true;
    }
    uint32_t c = 0;
    if (!m_state.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
    m_owner.store(self, std::memory_order_relaxed);
    m_recursion = 1;
    return true;
}

void CCriticalSection::Leave() {
    if (--m_recursion > 0) return;
    m_owner.store(0, std::memory_order_relaxed);
    if (m_state.exchange(0, std::memory_order_release) == 2) posix::FutexWake(m_state, 1);
}

}  // namespace ZK_LIB
