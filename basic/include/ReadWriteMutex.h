// Basic: read/write lock with readers preferred.
//
// Readers share the lock; a writer has it alone. While at least one reader is
// inside, new readers keep entering and a writer blocks in Write() until the
// last reader has left, so a steady stream of readers starves writers. A
// writer may take Write() again recursively on its own thread.
//
// The first reader in takes the access lock and the last reader out releases
// it, possibly on another thread; readers should therefore take it ownerless
// (Read(false)). A reader that took it owned (Read(true)) leaves its thread
// registered as owner until the last reader leaves, and that thread's Write()
// would then enter at once, beside the other readers.
//
// Memory ordering: UnWrite() happens-before the next Read()/Write() that gets
// in; the last UnRead() happens-before the next Write().
//
// Misuse (undefined, not detected): UnRead()/UnWrite() without a matching
// Read()/Write(); Read() on a thread that holds Write() (deadlock); Write() on
// a thread that holds Read(false) (deadlock).
#pragma once

#include "BasicDefs.h"
#include "Mutex.h"

namespace ZK_LIB {

class BASIC_API CReadWriteMutex {
public:
    CReadWriteMutex();
    virtual ~CReadWriteMutex();

    CReadWriteMutex(const CReadWriteMutex&) = delete;
    CReadWriteMutex& operator=(const CReadWriteMutex&) = delete;

    // Leaves as a reader; the last reader out releases the access lock.
    virtual void UnRead();
    // Enters as a reader; blocks only while a writer is inside (or while the
    // first reader waits for that writer). `owned` is the mode the first
    // reader takes the access lock in; pass false.
    virtual void Read(bool owned = false);
    // Enters as the writer; blocks until no reader and no other writer is
    // inside. The argument is not used.
    virtual void Write(bool unused = true);
    // Leaves as the writer.
    virtual void UnWrite();

private:
    int m_nReaders;       // readers inside, guarded by m_countGuard
    Mutex m_countGuard;
    Mutex m_access;       // held by the writer, or on behalf of all readers
};

// Scoped reader or writer of a CReadWriteMutex, which must outlive it.
class BASIC_API CReadWriteMutexLock {
public:
    // Remembers the mutex and the mode; with `lockNow` enters at once:
    // Write(owned) in write mode, Read(owned) otherwise.
    explicit CReadWriteMutexLock(CReadWriteMutex& mutex, bool write = false, bool lockNow = true,
                                 bool owned = false);
    // Leaves if (and only if) the locker holds the mutex.
    virtual ~CReadWriteMutexLock();

    CReadWriteMutexLock(const CReadWriteMutexLock&) = delete;
    CReadWriteMutexLock& operator=(const CReadWriteMutexLock&) = delete;

    // Enters again in the remembered mode.
    virtual void Lock();
    // Sets the mode and enters: Write() in write mode, else Read() ownerless
    // (readers must not own the access lock; see CReadWriteMutex).
    virtual void Lock(bool write);
    // Leaves in the current mode (UnWrite or UnRead). Does not look whether the
    // locker holds the mutex: calling it twice is a caller error.
    virtual void Unlock();

private:
    CReadWriteMutex* m_pMutex;
    bool m_bWrite;
    bool m_bLocked;
};

}  // namespace ZK_LIB
