// Basic: tick count and atomic helpers on 32-bit integers.
#pragma once

#include "BasicDefs.h"

namespace ZK_LIB {

// Milliseconds since an arbitrary fixed point (system start on Linux: the
// monotonic clock), as an unsigned 32-bit count that wraps about every 49.7
// days. Never goes backwards between wraps; unaffected by changes of the wall
// clock. Compare two readings by unsigned subtraction, `now - then`, which
// stays correct across a wrap for spans under 49.7 days. Never blocks.
BASIC_API unsigned long GetTickCountEx();

// Atomically adds 1 to *value and returns the new value. Full (sequentially
// consistent) ordering. `value` must be non-null and 4-byte aligned, and every
// concurrent access to it must go through these helpers.
BASIC_API int32_t InterlockedIncrementEx(int32_t* value);

// Atomically subtracts 1 from *value and returns the new value. Full ordering.
BASIC_API int32_t InterlockedDecrementEx(int32_t* value);

// Stores `newValue` into *value: a single aligned 32-bit store with release
// ordering, not a read-modify-write, so it can overwrite a concurrent
// increment. Use it to publish a value, not to count.
BASIC_API void InterlockedSetEx(int32_t* value, int newValue);

}  // namespace ZK_LIB
