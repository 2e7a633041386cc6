#include "CSessionLimits.h"

#include <malloc.h>

namespace tevra::devsim {

// Sessions that pile up and go leave freed blocks inside the heap, which the
// allocator keeps for later; once the last one of a crowd has gone, hand
// them back so the simulator shrinks to its resting size again.
constexpr int kCrowd = 64;

void CSessionLimits::release(uint32_t source)
{
    if (auto it = m_perSource.find(source); it != m_perSource.end() && --it->second <= 0)
        m_perSource.erase(it);
    if (--m_total == 0 && m_peak >= kCrowd) {
        m_peak = 0;
        malloc_trim(0);
    }
}

} // namespace tevra::devsim
