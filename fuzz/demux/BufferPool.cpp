// The demultiplexers allocate their multi-megabyte buffers once per instance;
// under ASan each such allocation maps and poisons fresh memory, which would
// make every fuzz run cost milliseconds. Hand the big buffers out of a small
// pool of ordinary heap chunks instead (still redzoned, so overruns are seen).
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <new>

namespace {

constexpr size_t kMinPooled = 256 * 1024;
constexpr int kSlots = 8;

struct Slot {
    void* p = nullptr;
    size_t size = 0;
    bool used = false;
};
Slot g_slots[kSlots];

void* poolGet(size_t n)
{
    for (Slot& s : g_slots)
        if (!s.used && s.p != nullptr && s.size == n) {
            s.used = true;
            ASAN_UNPOISON_MEMORY_REGION(s.p, n);
            return s.p;
        }
    for (Slot& s : g_slots)
        if (s.p == nullptr) {
            s.p = std::malloc(n);
            s.size = n;
            s.used = s.p != nullptr;
            return s.p;
        }
    return std::malloc(n);
}

bool poolPut(void* p)
{
    for (Slot& s : g_slots)
        if (s.p == p && s.used) {
            s.used = false;
            ASAN_POISON_MEMORY_REGION(p, s.size); // use after free still shows
            return true;
        }
    return false;
}

} // namespace

void* operator new[](size_t n)
{
    void* p = n >= kMinPooled ? poolGet(n) : std::malloc(n ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return n >= kMinPooled ? poolGet(n) : std::malloc(n ? n : 1);
}

void operator delete[](void* p) noexcept
{
    if (p != nullptr && !poolPut(p))
        std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    operator delete[](p);
}
