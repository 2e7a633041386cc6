// Basic: plain and recursive locks and their scoped lockers.
//
// All of them sit on a CCriticalSection (CriticalSection.h): blocking threads
// sleep in the kernel, a release happens-before the next acquisition, and
// unbalanced releases are undefined and not detected. None is copyable: a copy
// would release a lock or destroy a lock twice.
#pragma once

#include "BasicDefs.h"
#include "CriticalSection.h"

namespace ZK_LIB {

// Lock with two acquisition modes.
//
//   Lock(true)   owned and recursive: the calling thread may Lock(true) again
//                without waiting and must UnLock() as often.
//   Lock(false)  ownerless: any thread may release it with one UnLock(); until
//                then every other acquisition, by the same thread too, blocks.
//                Use it to hand a lock from one thread to another.
//
// Memory ordering: an UnLock() that frees the mutex happens-before the Lock()
// that next takes it.
class BASIC_API Mutex {
public:
    Mutex();
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the mutex is acquired in the given mode (see above).
    void Lock(bool owned = true);

    // Acquires exactly as Lock(true), waiting as long as needed; despite its
    // name it does not give up. The argument is not used. Always returns true.
    bool TryLock(int unused = 0);

    // Releases one level. Never blocks; wakes one waiter when the mutex
    // becomes free.
    void UnLock();

private:
    CCriticalSection m_cs;
};

// Recursive lock: the owner may Lock() again and must UnLock() as often; other
// threads block in Lock() meanwhile. Both calls return 0.
class BASIC_API RXMutex {
public:
    RXMutex();
    ~RXMutex();

    RXMutex(const RXMutex&) = delete;
    RXMutex& operator=(const RXMutex&) = delete;

    int Lock();
    int UnLock();

private:
    CCriticalSection m_cs;
};

// Scoped owner of a caller's critical section: enters it (owned, recursive) in
// the constructor, blocking as CCriticalSection::Enter does, and leaves it in
// the destructor. The section must outlive the locker.
class BASIC_API CCSLock {
public:
    explicit CCSLock(CCriticalSection& cs);
    ~CCSLock();

    CCSLock(const CCSLock&) = delete;
    CCSLock& operator=(const CCSLock&) = delete;

private:
    CCriticalSection* m_pCs;
};

// Scoped Lock(true)/UnLock() of a Mutex. A null pointer makes it do nothing.
// The mutex must outlive the locker.
class BASIC_API CAutoLock {
public:
    explicit CAutoLock(Mutex* mutex);
    ~CAutoLock();

    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    Mutex* m_pMutex;
};

}  // namespace ZK_LIB
