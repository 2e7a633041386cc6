/*
 * Wraps a critical section in lock classes, with scoped guards that enter on construction and
 * leave on destruction.
 */
#include "Mutex.h"

namespace ZK_LIB {

Mutex::Mutex() = default;
Mutex::~Mutex() = default;

// An ownerless lock records no thread, so a second Lock by the same thread waits instead of
// nesting.
void Mutex::Lock(bool owned) {
    if (owned)
        m_cs.Enter();
    else
        m_cs.EnterOwnerless();
}

bool Mutex::TryLock(int) {
    m_cs.Enter();
    return true;
}

void Mutex::UnLock() { m_cs.Leave(); }

RXMutex::RXMutex() = default;
RXMutex::~RXMutex() = default;

int RXMutex::Lock() {
    m_cs.Enter();
    return 0;
}

int RXMutex::UnLock() {
    m_cs.Leave();
    return 0;
}

CCSLock::CCSLock(CCriticalSection& cs) : m_pCs(&cs) { m_pCs->Enter(); }
CCSLock::~CCSLock() { m_pCs->Leave(); }

CAutoLock::CAutoLock(Mutex* mutex) : m_pMutex(mutex) {
    if (m_pMutex) m_pMutex->Lock(true);
}

CAutoLock::~CAutoLock() {
    if (m_pMutex) m_pMutex->UnLock();
}

}  // namespace ZK_LIB
