// Basic: the in-process lock under Mutex, RXMutex and CCSLock.
//
// CCriticalSection is a recursive lock with one extra mode:
//
//  * Enter(): owned. The calling thread becomes the owner; the owner may
//    Enter() again without waiting and must Leave() as many times. Any other
//    thread blocks in Enter() until the owner's last Leave().
//  * EnterOwnerless(): taken without an owner. Nobody may re-enter: every
//    further Enter()/EnterOwnerless(), by the same thread too, blocks until one
//    Leave(), which any thread may call. This is what lets one thread take a
//    lock and another release it.
//
// Leave() releases one level; the last level wakes one blocked thread. Waiting
// threads sleep in the kernel; no fairness is promised.
//
// Memory ordering: a Leave() that frees the lock happens-before the Enter*()
// that next takes it.
//
// Misuse: Leave() on a lock that is not held, or more often than it was
// entered, is undefined (it is not detected). Destroying a held lock, or one
// that a thread waits for, is undefined. Entering owned and then
// EnterOwnerless() on the same thread deadlocks, by design.
#pragma once

#include "BasicDefs.h"

#include <atomic>

namespace ZK_LIB {

class BASIC_API CCriticalSection {
public:
    CCriticalSection();
    ~CCriticalSection();

    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // Owned, recursive acquisition. Blocks while another thread holds the lock
    // or while it is held ownerless.
    void Enter();
    // Ownerless acquisition. Blocks while the lock is held in any way, even by
    // the caller.
    void EnterOwnerless();
    // Owned acquisition without waiting: true if the lock was free or already
    // owned by the caller (recursion), false otherwise.
    bool TryEnter();
    // Releases one level of acquisition.
    void Leave();

private:
    void Acquire();

    std::atomic<uint32_t> m_state;   // 0 free, 1 held, 2 held and threads may sleep
    std::atomic<uintptr_t> m_owner;  // owning thread, 0 when free or ownerless
    uint32_t m_recursion;            // levels held; touched only by the holder
};

}  // namespace ZK_LIB
