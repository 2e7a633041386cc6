/*
 * Keeps lengths of time as one signed 64-bit microsecond count, a type distinct from points in
 * time.
 */
#pragma once
#include <cstdint>

namespace CORE {

// A signed length of time in microseconds.
class Timespan {
public:
    using TimeDiff = int64_t;

    Timespan() = default;
    explicit Timespan(TimeDiff microseconds) : m_us(microseconds) {}
    // Widening days first keeps the sum in 64 bits; parts may be negative: 1 day and -1 hour give
    // 82800000000.
    Timespan(int days, int hours, int minutes, int seconds, int microseconds)
        : m_us(((((int64_t)days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000000LL + microseconds)
    {
    }

    TimeDiff totalMicroseconds() const { return m_us; }
    TimeDiff totalMilliseconds() const { return m_us / 1000; }

private:
    TimeDiff m_us = 0;
};

} // namespace CORE
