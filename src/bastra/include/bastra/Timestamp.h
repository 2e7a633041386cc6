/*
 * Holds an instant as one 64-bit count; subtracting two instants yields a Timespan, and a Timespan
 * can be added back.
 */
#pragma once
#include <chrono>
#include <cstdint>

#include "bastra/Timespan.h"

namespace CORE {

// A point in wall-clock time, in microseconds since 1970-01-01 00:00 UTC.
class Timestamp {
public:
    using TimeVal = int64_t;

    // Now.
    Timestamp() { update(); }
    explicit Timestamp(TimeVal epochMicroseconds) : m_us(epochMicroseconds) {}

    // Reads system_clock, which can be adjusted, so a later stamp may compare smaller than an
    // earlier one.
    void update()
    {
        using namespace std::chrono;
        m_us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
    TimeVal epochMicroseconds() const { return m_us; }

    Timestamp& operator+=(const Timespan& span)
    {
        m_us += span.totalMicroseconds();
        return *this;
    }
    Timespan operator-(const Timestamp& other) const { return Timespan(m_us - other.m_us); }
    // Orders by m_us; the defaulted form also supplies ==.
    auto operator<=>(const Timestamp&) const = default;

private:
    TimeVal m_us = 0;
};

} // namespace CORE
