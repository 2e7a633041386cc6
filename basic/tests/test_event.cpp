/*
 * Checks the event calls for both reset modes, time-outs and the handing of data between threads.
 * An auto-reset event is lowered by the wait it lets through, so its tests count passes; a
 * manual-reset one stays raised until ResetEventEx. The tests with several sleepers start their
 * threads, use Settle to let them block, raise the event, then join before reading the final
 * count.
 */
#include "Basic.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace ZK_LIB;
using namespace basic_test;

TEST(Event, AutoResetLetsOneWaitThroughPerRaise) {
    COSEvent ev;
    ASSERT_EQ(0, CreateEventExA(ev, 0, 1));  // raised at creation
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(ev, 0));
    EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(ev, 0));  // the wait lowered it
    EXPECT_NE(0, SetEventEx(ev));
    EXPECT_NE(0, SetEventEx(ev));  // raises do not add up
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(ev, 0));
    EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(ev, 0));
    EXPECT_NE(0, SetEventEx(ev));
    EXPECT_NE(0, ResetEventEx(ev));
    EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(ev, 0));
}

TEST(Event, AutoResetRaiseWakesExactlyOneOfSeveralSleepers) {
    COSEvent ev;
    ASSERT_EQ(0, CreateEventExA(ev, 0, 0));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // The 3 s limit lets join() finish even if a raise is lost; the count then stays short
            // and the test fails instead of hanging.
            if (WaitForSingleObjectEx(ev, 3000) == WAIT_OBJECT_0_EX) ++through;
        });
    Settle();
    for (int expected = 1; expected <= 3; ++expected) {
        SetEventEx(ev);
        ASSERT_TRUE(WaitUntil([&] { return through.load() == expected; }));
        // Reaching the expected count is not enough: a second sleeper freed by the same raise may
        // arrive a little later, so wait before counting again.
        Settle(30);
        EXPECT_EQ(expected, through.load()) << "one raise let several waits through";
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(3, through.load());
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysRaised) {
    COSEvent ev;
    ASSERT_EQ(0, CreateEventExA(ev, 1, 0));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObjectEx(ev, INFINITE_EX) == WAIT_OBJECT_0_EX) ++through;
        });
    Settle();
    EXPECT_EQ(0, through.load());
    SetEventEx(ev);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(4, through.load());
    // Two waits in a row show that a successful wait does not lower a manual-reset event.
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(ev, 0));
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(ev, 0));
    ResetEventEx(ev);
    EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(ev, 0));
}

TEST(Event, TimedWaitHonoursItsTimeOut) {
    COSEvent ev;
    ASSERT_EQ(0, CreateEventExA(ev, 0, 0));
    for (unsigned long ms : {1UL, 30UL}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(ev, ms));
        // Half a millisecond of slack: for ms = 30 anything from 29.5 up passes. There is no upper
        // bound, as a loaded machine may wake late.
        EXPECT_GE(MsSince(start), static_cast<double>(ms) - 0.5);
    }
}

// What the setter wrote before SetEventEx is what the woken waiter reads
// (ping-pong handing a counter back and forth; TSan checks the ordering).
TEST(Event, PingPongHandsDataAcrossThreads) {
    COSEvent ping, pong;
    ASSERT_EQ(0, CreateEventExA(ping, 0, 0));
    ASSERT_EQ(0, CreateEventExA(pong, 0, 0));
    // Guarded only by the turns: this thread adds and raises ping, the other adds and raises pong,
    // so 2000 rounds end at 4000.
    int shared = 0;  // deliberately not atomic
    constexpr int kRounds = 2000;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(ping, 5000));
            shared += 1;
            SetEventEx(pong);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        shared += 1;
        SetEventEx(ping);
        ASSERT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(pong, 5000));
    }
    other.join();
    EXPECT_EQ(2 * kRounds, shared);
}
