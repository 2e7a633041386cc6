// Basic: atomic reference counter and the reference-counted base class.
#pragma once

#include "BasicDefs.h"

namespace ZK_LIB {

// A 32-bit signed counter, 0 at construction, changed only atomically with
// full (sequentially consistent) ordering. Never blocks.
// Not copyable: a copy would free the counter twice.
class BASIC_API AtomicCount {
public:
    AtomicCount();  // may throw std::bad_alloc, like any allocation
    ~AtomicCount();

    AtomicCount(const AtomicCount&) = delete;
    AtomicCount& operator=(const AtomicCount&) = delete;

    // Adds 1; true unless the counter became 0.
    bool ref();
    // Subtracts 1; true exactly when the counter became 0.
    bool deref();

private:
    int32_t* m_pCount;  // allocated on its own
};

// Base of objects shared through a reference count.
//
// The library never changes the count itself. A holder that takes a reference
// calls ref(); a holder that drops one calls deref(), and the holder whose
// deref() returns true deletes the object (through the virtual destructor).
// An object starts at 0, so its creator usually calls ref() once.
//
// Copying gives the copy a fresh count of 0; assignment leaves the target's
// count alone.
class BASIC_API IReferable {
public:
    IReferable() = default;
    IReferable(const IReferable&) {}
    IReferable& operator=(const IReferable&) { return *this; }
    virtual ~IReferable();

    bool ref() { return m_refCount.ref(); }
    bool deref() { return m_refCount.deref(); }

private:
    AtomicCount m_refCount;
};

}  // namespace ZK_LIB
