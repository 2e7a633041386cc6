/*
 * Compares the date, time span, time stamp and string classes with values worked out beforehand.
 * The calendar table is used in both directions, from microseconds to fields and from the fields
 * back to microseconds. Only the time stamp test depends on the running clock, so it checks a
 * tolerance and an order, not exact values.
 */
#include <gtest/gtest.h>

#include "Bastra.h"

namespace {

// One instant as microseconds since 1970-01-01 00:00 UTC, negative before it, with the calendar
// fields expected for it.
struct CivilCase {
    int64_t us;
    int year, month, day, hour, minute, second, ms;
};

TEST(DateTime, CalendarFieldsOfKnownInstants)
{
    const CivilCase cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 0},
        {951782400000000LL, 2000, 2, 29, 0, 0, 0, 0},         // leap day of a /400 year
        {4107542399999000LL, 2100, 2, 28, 23, 59, 59, 999},   // 2100 is not leap
        {4107542400000000LL, 2100, 3, 1, 0, 0, 0, 0},
        {1709600822045000LL, 2024, 3, 5, 1, 7, 2, 45},
        {-1000LL, 1969, 12, 31, 23, 59, 59, 999},             // before the epoch
        {-2203977600000000LL, 1900, 2, 28, 0, 0, 0, 0},
        {253402300799000000LL, 9999, 12, 31, 23, 59, 59, 0},
    };
    for (const auto& c : cases) {
        CORE::DateTime dt{CORE::Timestamp(c.us)};
        SCOPED_TRACE(c.us);
        EXPECT_EQ(dt.year(), c.year);
        EXPECT_EQ(dt.month(), c.month);
        EXPECT_EQ(dt.day(), c.day);
        EXPECT_EQ(dt.hour(), c.hour);
        EXPECT_EQ(dt.minute(), c.minute);
        EXPECT_EQ(dt.second(), c.second);
        EXPECT_EQ(dt.millisecond(), c.ms);
        // And back from the fields.
        CORE::DateTime back(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
        // The fields end at milliseconds, so the way back gives the instant rounded down to one.
        // Adding 1000 before the second % keeps the remainder positive before the epoch: -1500
        // leaves 500 and becomes -2000, where a plain % would give -1000.
        EXPECT_EQ(back.timestamp().epochMicroseconds(), c.us - (c.us % 1000 + 1000) % 1000);
    }
}

TEST(DateTime, AddingEightHoursCrossesTheYear)
{
    CORE::DateTime dt(2025, 12, 31, 23, 30, 0, 5);
    // 23:30 plus 8 hours is 07:30 on the next day, so day, month and year all carry.
    dt += CORE::Timespan(0, 8, 0, 0, 0);
    EXPECT_EQ(dt.year(), 2026);
    EXPECT_EQ(dt.month(), 1);
    EXPECT_EQ(dt.day(), 1);
    EXPECT_EQ(dt.hour(), 7);
    EXPECT_EQ(dt.minute(), 30);
    EXPECT_EQ(dt.millisecond(), 5);
    EXPECT_EQ(dt.dayOfWeek(), 4); // 2026-01-01 is a Thursday
}

TEST(Timespan, FieldsAddUp)
{
    // The arguments are days, hours, minutes, seconds and microseconds; these add up to
    // 93784000005. The last one differs from DateTime's, which is in milliseconds.
    EXPECT_EQ(CORE::Timespan(1, 2, 3, 4, 5).totalMicroseconds(),
              ((((1LL * 24 + 2) * 60 + 3) * 60) + 4) * 1000000 + 5);
    EXPECT_EQ(CORE::Timespan(0, -8, 0, 0, 0).totalMicroseconds(), -8LL * 3600 * 1000000);
}

TEST(Timestamp, FollowsTheSystemClock)
{
    CORE::Timestamp a;
    const int64_t sys = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_LE(std::llabs(sys - a.epochMicroseconds()), 1000000);
    // Without the pause both stamps could fall into the same microsecond and the strict comparison
    // would fail.
    CORE::Thread::sleep(2);
    CORE::Timestamp b;
    EXPECT_GT(b.epochMicroseconds(), a.epochMicroseconds());
    a.update();
    EXPECT_GE(a.epochMicroseconds(), b.epochMicroseconds());
}

TEST(CData, ConvertIntTable)
{
    // Leading blanks and a sign are accepted, parsing ends at the first character that is no
    // decimal digit (so "0x10" is 0), no digits give 0, and values out of range stop at the limits
    // of int.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"25", 25},   {"-7", -7},         {"+3", 3},           {"  42", 42},
        {"12abc", 12}, {"", 0},            {"abc", 0},          {"-", 0},
        {"0x10", 0},  {"2147483647", 2147483647}, {"99999999999", 2147483647},
        {"-2147483648", -2147483647 - 1}, {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CData(c.text).convertInt(), c.value) << '"' << c.text << '"';
}

TEST(CData, ValueSemantics)
{
    CData a;
    EXPECT_TRUE(a.empty());
    EXPECT_STREQ(a.c_str(), "");
    a = "true";
    // Copied before a changes: b must still hold "true" afterwards.
    CData b(a);
    a = static_cast<const char*>(nullptr);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b == "true");
    EXPECT_FALSE(b == "TRUE");
}

} // namespace
