#include "CLargeBuffer.h"

#include <sys/mman.h>

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
} // namespace

bool CLargeBuffer::allocate(size_t bytes)
{
    release();
    if (bytes == 0)
        return true;
    // Huge pages need a huge-page aligned range: map one huge page more and
    // start at the first boundary inside. Below one huge page, plain pages.
    const bool huge = bytes >= kHugePage;
    const size_t hugeBytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const size_t mapped = huge ? hugeBytes + kHugePage : bytes;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return false;
    auto at = reinterpret_cast<uintptr_t>(base);
    if (huge) {
        at = (at + kHugePage - 1) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
        // A hint: without transparent huge pages the range keeps small pages.
        (void)madvise(reinterpret_cast<void*>(at), hugeBytes, MADV_HUGEPAGE);
#endif
    }
    m_base = base;
    m_mapped = mapped;
    m_data = reinterpret_cast<uint8_t*>(at);
    m_size = bytes;
    return true;
}

void CLargeBuffer::release()
{
    if (m_base)
        (void)munmap(m_base, m_mapped);
    m_base = nullptr;
    m_mapped = 0;
    m_data = nullptr;
    m_size = 0;
}
