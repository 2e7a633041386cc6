/*
 * Shares one access lock among readers or gives it to a single writer. The first reader takes it
 * and the last one releases it, with the reader count changed only under its own guard. The scoped
 * lock remembers its mode so that Unlock calls the matching release.
 */
#include "ReadWriteMutex.h"

namespace ZK_LIB {

CReadWriteMutex::CReadWriteMutex() : m_nReaders(0) {}
CReadWriteMutex::~CReadWriteMutex() = default;

void CReadWriteMutex::Read(bool owned) {
    m_countGuard.Lock(true);
    // The first reader waits for the writer while holding the guard, so later
    // readers queue behind it rather than slipping past the writer.
    if (m_nReaders++ == 0) m_access.Lock(owned);
    m_countGuard.UnLock();
}

void CReadWriteMutex::UnRead() {
    m_countGuard.Lock(true);
    if (--m_nReaders == 0) m_access.UnLock();
    m_countGuard.UnLock();
}

void CReadWriteMutex::Write(bool) { m_access.Lock(true); }

void CReadWriteMutex::UnWrite() { m_access.UnLock(); }

CReadWriteMutexLock::CReadWriteMutexLock(CReadWriteMutex& mutex, bool write, bool lockNow, bool owned)
    : m_pMutex(&mutex), m_bWrite(write), m_bLocked(lockNow) {
    if (!lockNow) return;
    if (write)
        m_pMutex->Write(owned);
    else
        m_pMutex->Read(owned);
}

CReadWriteMutexLock::~CReadWriteMutexLock() {
    if (m_bLocked) Unlock();
}

void CReadWriteMutexLock::Lock() { Lock(m_bWrite); }

// Reads are taken ownerless here because the last reader out, which releases m_access, may be a
// different thread from the one that took it.
void CReadWriteMutexLock::Lock(bool write) {
    m_bWrite = write;
    if (write)
        m_pMutex->Write(true);
    else
        m_pMutex->Read(false);
    m_bLocked = true;
}

void CReadWriteMutexLock::Unlock() {
    if (m_bWrite)
        m_pMutex->UnWrite();
    else
        m_pMutex->UnRead();
    m_bLocked = false;
}

}  // namespace ZK_LIB
