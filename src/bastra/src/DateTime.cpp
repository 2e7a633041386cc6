/*
 * Converts between microseconds since 1970 and calendar fields with integer arithmetic alone.
 * Construction and += both end in assign(), which keeps m_us and the broken-down fields in step.
 * daysFromCivil and civilFromDays are inverses that start the year in March, so that a leap day is
 * the last day of its year and shifts no other month.
 */
#include "bastra/DateTime.h"

namespace CORE {

namespace {

constexpr int64_t kUsPerDay = 86400LL * 1000000LL;

// Rounds down where C++ division truncates toward zero, so -1 microsecond falls in day -1, not day
// 0.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (era arithmetic, exact
// for every representable year; no table, no time zone database).
int64_t daysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Months count from March = 0; (153 * 1 + 2) / 5 = 31 is the number of days before April.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing; the last term keeps day 146096 in year 399 instead
    // of 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

} // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   int millisecond, int microsecond)
{
    // Month overflow is folded into the year first so daysFromCivil sees 1-12.
    int64_t y = year + floorDiv(month - 1, 12);
    // Month 0 of 2024 becomes month 12 with y = 2023.
    int m = static_cast<int>(month - 1 - floorDiv(month - 1, 12) * 12) + 1;
    int64_t days = daysFromCivil(y, m, 1) + (day - 1);
    int64_t us = days * kUsPerDay
        + ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000000LL
        + static_cast<int64_t>(millisecond) * 1000 + microsecond;
    assign(us);
}

void DateTime::assign(int64_t us)
{
    m_us = us;
    const int64_t days = floorDiv(us, kUsPerDay);
    int64_t rest = us - days * kUsPerDay;
    civilFromDays(days, m_year, m_month, m_day);
    m_hour = static_cast<int>(rest / 3600000000LL);
    rest %= 3600000000LL;
    m_minute = static_cast<int>(rest / 60000000LL);
    rest %= 60000000LL;
    m_second = static_cast<int>(rest / 1000000LL);
    rest %= 1000000LL;
    m_millisecond = static_cast<int>(rest / 1000);
    m_microsecond = static_cast<int>(rest % 1000);
}

int DateTime::dayOfWeek() const
{
    // 1970-01-01 was a Thursday.
    const int64_t days = floorDiv(m_us, kUsPerDay);
    // The + 7 lifts a negative remainder: day -1 gives (-1 + 7 + 4) % 7 = 3, Wednesday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

} // namespace CORE
