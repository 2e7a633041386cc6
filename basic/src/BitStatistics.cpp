// Ages (now - start, unsigned 32-bit) rather than raw tick comparisons keep the
// meter right across the tick count's wrap; for ticks away from the wrap they
// select exactly the slots a plain "start >= now - span" test would.
#include "BitStatistics.h"

#include "Interlocked.h"

namespace ZK_LIB {

namespace {
constexpr uint32_t kSlotMs = 1000;
}

CBitStatistics::CBitStatistics(int windowSeconds) { SetAverageParam(windowSeconds); }

CBitStatistics::~CBitStatistics() = default;

int CBitStatistics::SetAverageParam(int windowSeconds) {
    if (windowSeconds < 1) windowSeconds = 1;
    if (windowSeconds > kMaxSlots) windowSeconds = kMaxSlots;
    m_nWindow = windowSeconds;
    Reset();
    return 1;
}

void CBitStatistics::Reset() {
    for (int i = 0; i < kMaxSlots; ++i) {
        m_slotCount[i] = 0;
        m_slotStart[i] = 0;
    }
    m_nTotal = 0;
}

// A cleared slot (start 0, count 0) is treated as older than any window, so a
// fresh meter behaves the same whatever the tick count reads.
bool CBitStatistics::IsUnused(int slot) const { return m_slotStart[slot] == 0 && m_slotCount[slot] == 0; }

int CBitStatistics::UpdateLen(int64_t length) { return UpdateLenAt(length, static_cast<uint32_t>(GetTickCountEx())); }

int CBitStatistics::UpdateLenAt(int64_t length, uint32_t nowMs) {
    const uint32_t windowMs = static_cast<uint32_t>(m_nWindow) * kSlotMs;
    int current = -1;
    for (int i = 0; i < m_nWindow && current < 0; ++i)
        if (!IsUnused(i) && static_cast<uint32_t>(nowMs - m_slotStart[i]) <= kSlotMs) current = i;
    if (current < 0) {
        for (int i = 0; i < m_nWindow && current < 0; ++i) {
            if (IsUnused(i) || static_cast<uint32_t>(nowMs - m_slotStart[i]) > windowMs) {
                current = i;
                m_slotStart[i] = nowMs;
                m_slotCount[i] = 0;
            }
        }
    }
    if (current < 0) current = 0;  // every slot still inside the window: keep adding to the first
    m_slotCount[current] += length;
    m_nTotal += static_cast<uint64_t>(length);
    return 1;
}

uint64_t CBitStatistics::GetBitPS() const { return GetBitPSAt(static_cast<uint32_t>(GetTickCountEx())); }

uint64_t CBitStatistics::GetBitPSAt(uint32_t nowMs) const {
    const uint32_t windowMs = static_cast<uint32_t>(m_nWindow) * kSlotMs;
    int64_t sum = 0;
    uint32_t elapsed = 0;  // age of the oldest slot inside the window
    for (int i = 0; i < m_nWindow; ++i) {
        if (IsUnused(i)) continue;
        const uint32_t age = nowMs - m_slotStart[i];
        if (age > windowMs) continue;
        sum += m_slotCount[i];
        if (age > elapsed) elapsed = age;
    }
    if (elapsed == 0) return static_cast<uint64_t>(sum);
    // sum * 1000 / elapsed, split so that the product cannot overflow.
    const int64_t e = elapsed;
    return static_cast<uint64_t>(sum / e * 1000 + sum % e * 1000 / e);
}

}  // namespace ZK_LIB
