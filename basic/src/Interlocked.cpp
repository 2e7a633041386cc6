#include "Interlocked.h"

#include <atomic>

namespace ZK_LIB {

// Atomic arithmetic wraps; the new value is rebuilt the same way (in unsigned
// arithmetic) so that INT32_MAX + 1 gives INT32_MIN without overflow.
int32_t InterlockedIncrementEx(int32_t* value) {
    const int32_t old = std::atomic_ref<int32_t>(*value).fetch_add(1, std::memory_order_seq_cst);
    return static_cast<int32_t>(static_cast<uint32_t>(old) + 1u);
}

int32_t InterlockedDecrementEx(int32_t* value) {
    const int32_t old = std::atomic_ref<int32_t>(*value).fetch_sub(1, std::memory_order_seq_cst);
    return static_cast<int32_t>(static_cast<uint32_t>(old) - 1u);
}

void InterlockedSetEx(int32_t* value, int newValue) {
    std::atomic_ref<int32_t>(*value).store(newValue, std::memory_order_release);
}

}  // namespace ZK_LIB
