#pragma once
#include <cstdint>

#include "bastra/Timespan.h"
#include "bastra/Timestamp.h"

namespace CORE {

// Calendar fields (proleptic Gregorian, UTC) of a point in time. No time zone
// is ever applied: a caller who wants local wall-clock time adds its offset.
class DateTime {
public:
    explicit DateTime(const Timestamp& ts) { assign(ts.epochMicroseconds()); }
    // From calendar fields (month 1-12, day 1-31); out-of-range fields roll over.
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0, int microsecond = 0);

    DateTime& operator+=(const Timespan& span)
    {
        assign(m_us + span.totalMicroseconds());
        return *this;
    }

    int year() const { return m_year; }
    int month() const { return m_month; }
    int day() const { return m_day; }
    int hour() const { return m_hour; }
    int minute() const { return m_minute; }
    int second() const { return m_second; }
    int millisecond() const { return m_millisecond; }
    int microsecond() const { return m_microsecond; }
    // 0 = Sunday.
    int dayOfWeek() const;

    Timestamp timestamp() const { return Timestamp(m_us); }

private:
    void assign(int64_t epochMicroseconds);

    int64_t m_us = 0;
    int m_year = 1970, m_month = 1, m_day = 1, m_hour = 0, m_minute = 0, m_second = 0;
    int m_millisecond = 0, m_microsecond = 0;
};

} // namespace CORE
