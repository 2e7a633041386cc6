/*
 * Exercises thread creation, waiting, resuming, closing and termination, and how the calls answer
 * on invalid objects. Each test shares a stack-allocated struct with the thread it starts: the
 * thread records its progress in atomics, and an event holds it at a known point until the test
 * moves it on. Because the thread keeps a raw pointer to that struct, a test has to see the thread
 * finish with it before returning. Results are read after such a wait, or polled with WaitUntil.
 */
#include "Basic.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

using namespace ZK_LIB;
using namespace basic_test;

namespace {

// The event starts unraised, so a thread in WaitForGo stays blocked until the test raises it. A
// tid of 0 means the thread has not reported yet.
struct Gate {
    COSEvent go;
    std::atomic<int> ran{0};
    std::atomic<long> tid{0};
    Gate() { CreateEventExA(go, 1, 0); }
};

unsigned long BASIC_CALL WaitForGo(void* p) {
    auto* g = static_cast<Gate*>(p);
    // Stored before the wait, so a test can read the id while the thread is still held.
    g->tid = static_cast<long>(syscall(SYS_gettid));
    WaitForSingleObjectEx(g->go, INFINITE_EX);
    g->ran = 1;
    return 7;
}

unsigned long BASIC_CALL MarkRan(void* p) {
    static_cast<Gate*>(p)->ran = 1;
    return 0;
}

}  // namespace

TEST(Thread, WaitTimesOutWhileRunningAndSucceedsRepeatedlyOnceEnded) {
    Gate g;
    COSThread t;
    ASSERT_EQ(0, CreateThreadEx(t, 0, WaitForGo, &g, 0, nullptr));
    EXPECT_TRUE(t.IsValid());
    EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(t, 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(t, 40));
    // The bound is 1 ms below the 40 ms asked for, which leaves room for clock rounding.
    EXPECT_GE(MsSince(start), 39.0);  // the time-out is honoured, not cut short
    SetEventEx(g.go);
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(t, INFINITE_EX));
    EXPECT_EQ(1, g.ran.load());
    // An ended thread stays signalled: the earlier successful wait did not use the state up.
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(t, 0));
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(t, 10));
}

TEST(Thread, ReportsTheKernelThreadId) {
    Gate g;
    COSThread t;
    unsigned long id = 0;
    ASSERT_EQ(0, CreateThreadEx(t, 64 * 1024, WaitForGo, &g, 0, &id));
    // Creation can return before the routine has run, so poll until the id is there to compare.
    ASSERT_TRUE(WaitUntil([&] { return g.tid.load() != 0; }));
    EXPECT_EQ(static_cast<unsigned long>(g.tid.load()), id);
    SetEventEx(g.go);
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(t, 5000));
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
    Gate g;
    COSThread t;
    ASSERT_EQ(0, CreateThreadEx(t, 0, MarkRan, &g, THREAD_CREATE_SUSPENDED_EX, nullptr));
    Settle();
    EXPECT_EQ(0, g.ran.load());
    EXPECT_EQ(WAIT_TIMEOUT_EX, WaitForSingleObjectEx(t, 0));
    // The result is the suspend count before the call: 1 here, then 0 once the thread has been
    // released.
    EXPECT_EQ(1UL, ResumeThreadEx(t));
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(t, 5000));
    EXPECT_EQ(1, g.ran.load());
    EXPECT_EQ(0UL, ResumeThreadEx(t));  // nothing left to resume
}

TEST(Thread, RefusedCreationLeavesTheObjectInvalid) {
    Gate g;
    COSThread t;
    EXPECT_EQ(-1, CreateThreadEx(t, 0, nullptr, &g, 0, nullptr));
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(-1, CreateThreadEx(t, 0, MarkRan, &g, 0x8 /* not a supported flag */, nullptr));
    EXPECT_FALSE(t.IsValid());
    // Gives a thread started by mistake time to show itself in ran.
    Settle(20);
    EXPECT_EQ(0, g.ran.load());
}

TEST(Thread, ClosingTheHandleNeitherStopsNorWaitsForTheThread) {
    Gate g;
    {
        COSThread t;
        ASSERT_EQ(0, CreateThreadEx(t, 0, WaitForGo, &g, 0, nullptr));
        CloseThreadEx(t);
        EXPECT_FALSE(t.IsValid());
        CloseThreadEx(t);  // second close finds it invalid
    }
    SetEventEx(g.go);
    // With the handle closed there is nothing to wait on, so ran is polled. It is the last member
    // of g the thread touches.
    EXPECT_TRUE(WaitUntil([&] { return g.ran.load() == 1; }));
}

TEST(InvalidObjects, EveryOperationFailsWithoutTouchingThePlatform) {
    COSThread neverThread;
    COSEvent neverEvent;
    COSThread closedThread;
    COSEvent closedEvent;
    Gate g;
    SetEventEx(g.go);
    ASSERT_EQ(0, CreateThreadEx(closedThread, 0, MarkRan, &g, 0, nullptr));
    ASSERT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(closedThread, 5000));
    CloseThreadEx(closedThread);
    ASSERT_EQ(0, CreateEventExA(closedEvent, 0, 1));
    CloseEventEx(closedEvent);
    CloseEventEx(closedEvent);

    for (COSThread* t : {&neverThread, &closedThread}) {
        EXPECT_FALSE(t->IsValid());
        EXPECT_EQ(WAIT_FAILED_EX, WaitForSingleObjectEx(*t, 0));
        // Has to fail at once; a real infinite wait would hang the test.
        EXPECT_EQ(WAIT_FAILED_EX, WaitForSingleObjectEx(*t, INFINITE_EX));
        EXPECT_EQ(0, TerminateThreadEx(*t, 1));
        EXPECT_EQ(WAIT_FAILED_EX, ResumeThreadEx(*t));
    }
    for (COSEvent* e : {&neverEvent, &closedEvent}) {
        EXPECT_FALSE(e->IsValid());
        EXPECT_EQ(WAIT_FAILED_EX, WaitForSingleObjectEx(*e, 0));
        EXPECT_EQ(WAIT_FAILED_EX, WaitForSingleObjectEx(*e, INFINITE_EX));
        EXPECT_EQ(0, SetEventEx(*e));
        EXPECT_EQ(0, ResetEventEx(*e));
    }
}

namespace {

// Its destructor runs on a normal return as well as on unwinding, so unwound = 1 proves a forced
// end only together with finished = 0.
struct Unwound {
    std::atomic<int>* flag;
    ~Unwound() { *flag = 1; }
};

struct TerminateCase {
    COSEvent never;  // nobody raises it
    std::atomic<int> entered{0};
    std::atomic<int> unwound{0};
    std::atomic<int> finished{0};
    TerminateCase() { CreateEventExA(never, 0, 0); }
};

unsigned long BASIC_CALL BlockForever(void* p) {
    auto* c = static_cast<TerminateCase*>(p);
    // Built before entered is set, so a test that sees entered = 1 knows the guard is in place.
    Unwound guard{&c->unwound};
    c->entered = 1;
    WaitForSingleObjectEx(c->never, INFINITE_EX);
    c->finished = 1;
    return 0;
}

}  // namespace

TEST(Thread, TerminateEndsAThreadBlockedInAWaitAndUnwindsIt) {
    TerminateCase c;
    COSThread t;
    ASSERT_EQ(0, CreateThreadEx(t, 0, BlockForever, &c, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return c.entered.load() == 1; }));
    Settle(20);  // let it reach the sleep
    EXPECT_NE(0, TerminateThreadEx(t, 5));
    // Termination is only requested above; this wait makes the flags final and keeps c alive until
    // the thread is done.
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(t, 5000));
    EXPECT_EQ(1, c.unwound.load());
    EXPECT_EQ(0, c.finished.load());
    EXPECT_NE(0, TerminateThreadEx(t, 5));  // already ended: still a success
}

TEST(Thread, TerminatingASuspendedThreadEndsItBeforeItsRoutine) {
    TerminateCase c;
    COSThread t;
    ASSERT_EQ(0, CreateThreadEx(t, 0, BlockForever, &c, THREAD_CREATE_SUSPENDED_EX, nullptr));
    // No resume is needed for the thread to end, and entered staying 0 shows that the routine
    // never began.
    EXPECT_NE(0, TerminateThreadEx(t, 0));
    EXPECT_EQ(WAIT_OBJECT_0_EX, WaitForSingleObjectEx(t, 5000));
    EXPECT_EQ(0, c.entered.load());
}
