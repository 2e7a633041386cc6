// The meter is driven through its ...At variants, so the clock is the test's.
#include "Basic.h"

#include <gtest/gtest.h>

using namespace ZK_LIB;

namespace {
constexpr uint32_t T = 5000000;  // an arbitrary tick far from the wrap
}

TEST(BitStatistics, NewMeterIsEmpty) {
    CBitStatistics m;
    EXPECT_EQ(5, m.Window());
    EXPECT_EQ(0u, m.GetBitPSAt(T));
    EXPECT_EQ(0u, m.GetTotal());
    EXPECT_EQ(0u, m.GetBitPS());  // on the real clock too
}

TEST(BitStatistics, WindowIsClampedAndChangingItClearsTheMeter) {
    const struct {
        int asked, got;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {7, 7}, {60, 60}, {100, 60}};
    for (const auto& c : cases) {
        CBitStatistics m;
        m.UpdateLenAt(100, T);
        EXPECT_EQ(1, m.SetAverageParam(c.asked));
        EXPECT_EQ(c.got, m.Window()) << "asked " << c.asked;
        EXPECT_EQ(0u, m.GetTotal());
        EXPECT_EQ(0u, m.GetBitPSAt(T));
        EXPECT_EQ(c.got, CBitStatistics(c.asked).Window());
    }
}

TEST(BitStatistics, RateIsTheSumOverTheTimeSinceTheOldestSlot) {
    CBitStatistics m(5);
    EXPECT_EQ(1, m.UpdateLenAt(100, T));
    EXPECT_EQ(100u, m.GetBitPSAt(T));        // elapsed 0: the sum itself
    EXPECT_EQ(200u, m.GetBitPSAt(T + 500));  // 100 units in 0.5 s
    EXPECT_EQ(33u, m.GetBitPSAt(T + 3000));  // truncated

    m.UpdateLenAt(50, T + 800);   // same slot (within its second)
    m.UpdateLenAt(150, T + 1500); // a new slot
    EXPECT_EQ(150u, m.GetBitPSAt(T + 2000));  // 300 units over 2 s
    EXPECT_EQ(300u, m.GetTotal());
}

TEST(BitStatistics, SlotsOlderThanTheWindowLeaveTheRateButNotTheTotal) {
    CBitStatistics m(5);
    m.UpdateLenAt(1000, T);
    EXPECT_EQ(1000u * 1000 / 5000, m.GetBitPSAt(T + 5000));  // still inside at exactly 5 s
    EXPECT_EQ(0u, m.GetBitPSAt(T + 6000));
    EXPECT_EQ(1000u, m.GetTotal());

    m.UpdateLenAt(40, T + 6000);  // reuses the stale slot
    EXPECT_EQ(40u, m.GetBitPSAt(T + 6000));
    EXPECT_EQ(1040u, m.GetTotal());
}

TEST(BitStatistics, SteadyFeedGivesTheFeedRateOnceTheWindowIsFull) {
    CBitStatistics m(3);
    // 10 units every 100 ms = 100 units/s, for 10 s.
    for (uint32_t t = 0; t <= 10000; t += 100) m.UpdateLenAt(10, T + t);
    const uint64_t rate = m.GetBitPSAt(T + 10000);
    EXPECT_GE(rate, 95u);
    EXPECT_LE(rate, 105u);
    EXPECT_EQ(1010u, m.GetTotal());
    // Only `window` slots are ever used: after a pause longer than the window
    // the old feed is gone entirely.
    EXPECT_EQ(0u, m.GetBitPSAt(T + 20000));
}

TEST(BitStatistics, TickWrapDoesNotDisturbTheRate) {
    CBitStatistics m(5);
    const uint32_t base = 0xFFFFFFFFu - 999;  // 1 s before the wrap
    m.UpdateLenAt(100, base);
    m.UpdateLenAt(100, base + 1500);  // after the wrap
    EXPECT_EQ(100u, m.GetBitPSAt(base + 2000));  // 200 units over 2 s
    EXPECT_EQ(0u, m.GetBitPSAt(base + 7000));
}

TEST(BitStatistics, CopiesAreIndependent) {
    CBitStatistics a(2);
    a.UpdateLenAt(10, T);
    CBitStatistics b = a;
    b.UpdateLenAt(5, T);
    EXPECT_EQ(10u, a.GetTotal());
    EXPECT_EQ(15u, b.GetTotal());
    EXPECT_EQ(2, b.Window());
}
