/*
 * Keeps a reference count on the heap, starting at zero; deref returns true when its decrement
 * lands on zero.
 */
#include "AtomicCount.h"

#include "Interlocked.h"

namespace ZK_LIB {

AtomicCount::AtomicCount() : m_pCount(new int32_t(0)) {}

AtomicCount::~AtomicCount() { delete m_pCount; }

bool AtomicCount::ref() { return InterlockedIncrementEx(m_pCount) != 0; }

bool AtomicCount::deref() { return InterlockedDecrementEx(m_pCount) == 0; }

IReferable::~IReferable() = default;

}  // namespace ZK_LIB
