#include "Interlocked.h"

#include <atomic>

namespace ZK_LIB {

int32_t InterlockedIncrementEx(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_add(1, std::memory_order_seq_cst) + 1;
}

int32_t InterlockedDecrementEx(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_sub(1, std::memory_order_seq_cst) - 1;
}

void InterlockedSetEx(int32_t* value, int newValue) {
    std::atomic_ref<int32_t>(*value).store(newValue, std::memory_order_release);
}

}  // namespace ZK_LIB
