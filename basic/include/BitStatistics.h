// Basic: sliding-window throughput meter.
//
// Feed it lengths (bytes, bits, frames: any unit) with UpdateLen; GetBitPS
// reports the rate per second over the last `window` seconds, GetTotal the sum
// since the last reset. The window holds up to 60 one-second slots; each slot
// starts when the first length after the previous slot's second arrives, and a
// slot that has fallen out of the window is reused. No allocation; each call is
// one pass over at most `window` slots.
//
// Time is the millisecond tick count (GetTickCountEx). The ...At variants take
// the tick from the caller instead, for callers that keep their own clock (and
// for tests); do not mix clocks in one meter. Tick arithmetic is unsigned
// 32-bit and stays correct across the tick count's wrap.
//
// No lock of its own: a meter fed by one thread and read by another needs the
// caller's lock. Copyable field by field.
#pragma once

#include "BasicDefs.h"

namespace ZK_LIB {

class BASIC_API CBitStatistics {
public:
    static constexpr int kMaxSlots = 60;

    // Window in seconds, clamped to 1..60 as by SetAverageParam.
    explicit CBitStatistics(int windowSeconds = 5);
    virtual ~CBitStatistics();

    // Clamps the window to 1..60 seconds, stores it and clears the meter as
    // Reset() does. Returns 1.
    int SetAverageParam(int windowSeconds);
    // Clears every slot and the total.
    void Reset();

    // Adds `length` to the current one-second slot and to the total. Returns 1.
    int UpdateLen(int64_t length);
    int UpdateLenAt(int64_t length, uint32_t nowMs);

    // Sum of the slots inside the window divided by the time since the oldest
    // of them started, per second (truncated); the plain sum when that time is
    // 0. 0 for an empty meter.
    uint64_t GetBitPS() const;
    uint64_t GetBitPSAt(uint32_t nowMs) const;

    // Sum of all lengths since the last reset (modulo 2^64).
    uint64_t GetTotal() const { return m_nTotal; }

    int Window() const { return m_nWindow; }

private:
    bool IsUnused(int slot) const;

    int m_nWindow;
    int64_t m_slotCount[kMaxSlots];
    uint32_t m_slotStart[kMaxSlots];
    uint64_t m_nTotal;
};

}  // namespace ZK_LIB
