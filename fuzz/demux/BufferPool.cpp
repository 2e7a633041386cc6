// The demultiplexers allocate their multi-megabyte buffers once per instance;
// under ASan each such allocation maps and poisons fresh memory, which would
// make every fuzz run cost milliseconds. Hand the big buffers out of a small
// pool of ordinary heap chunks instead (still redzoned at both ends, so
// overruns are seen). The chunks are not re-poisoned between inputs: ASan
// gives the shadow of a large unpoisoned range back to the system, and the
// page faults of setting it up again were most of the cost of every input.
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kMinPooled = 256 * 1024;
constexpr int kSlots = 16;

struct Slot {
    void* p = nullptr;
    size_t size = 0;
    bool used = false;
};
Slot g_slots[kSlots];

// Big allocations that fail on purpose (see fuzzFailBigAllocations).
unsigned g_failMask = 0;
unsigned g_bigSeen = 0;

void* poolGet(size_t n)
{
    for (Slot& s : g_slots)
        if (!s.used && s.p != nullptr && s.size == n) {
            s.used = true;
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

// The demultiplexers take their buffers with the non-throwing new and go on
// without them; only here can those paths be reached.
void fuzzFailBigAllocations(unsigned mask)
{
    g_failMask = mask;
    g_bigSeen = 0;
}

void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    if (n < kMinPooled)
        return std::malloc(n ? n : 1);
    const bool fail = g_bigSeen < 32 && (g_failMask >> g_bigSeen & 1u) != 0;
    ++g_bigSeen;
    return fail ? nullptr : poolGet(n);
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
