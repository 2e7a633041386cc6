// Extends time stamps that wrap (a 32-bit RTP-style pts, a 33-bit PES PTS) to
// a 64-bit count that keeps rising through the wrap. Each stamp is taken as
// the one nearest the previous: a step back of less than half the range is a
// step back (B-frames in decode order), not a wrap.
//
// Not thread-safe: one intake thread (the caller's, under the manager lock).
#pragma once
#include <cstdint>

class CTimestampUnwrap {
public:
    // `bits` is the width of `raw` (64: taken as it is).
    int64_t unwrap(int64_t raw, int bits)
    {
        if (bits >= 64 || bits <= 0) {
            m_valid = false; // a full-width stamp sets the count itself
            m_last = raw;
            return raw;
        }
        const int64_t range = int64_t{1} << bits;
        raw &= range - 1;
        if (!m_valid) {
            m_valid = true;
            m_last = raw;
            m_bits = bits;
            return raw;
        }
        if (bits != m_bits) {
            // Another source: go on from the same place in the new width.
            m_bits = bits;
            m_last = (m_last & ~(range - 1)) | raw;
            return m_last;
        }
        int64_t step = (raw - m_last) & (range - 1);
        if (step >= range / 2)
            step -= range;
        m_last += step;
        return m_last;
    }
    void reset() { m_valid = false; }

private:
    bool m_valid = false;
    int m_bits = 0;
    int64_t m_last = 0;
};
