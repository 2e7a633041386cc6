/*
 * Tests SetTimer_Para and KillTimer_Para through what can be seen from outside: return values,
 * recorded callbacks and the process's thread list under /proc. One worker thread runs the
 * callbacks; it starts with the first SetTimer_Para, even a refused one, and ends once a kill
 * leaves the timer table empty. That state is process-wide, so a test must kill the timers it set,
 * or later tests would meet taken ids and extra threads. Recorder collects the calls under its
 * lock, and the tests poll it with WaitUntil.
 */
#include "Basic.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace basic_test;
using Clock = std::chrono::steady_clock;

namespace {

long Tid() { return static_cast<long>(syscall(SYS_gettid)); }

// The kernel keeps a directory per live thread here, so a failing stat means the thread has ended.
bool ThreadAlive(long tid) {
    struct stat st;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

int ThreadCountNow() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Thread count once any helper thread of the runtime (the thread sanitizer
// starts one with the first thread) exists.
int ThreadCount() {
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    return ThreadCountNow();
}

struct Call {
    int id;
    long tid;
    Clock::time_point at;
};

// Records every call; optionally sleeps inside the callback.
struct Recorder {
    std::mutex lock;
    std::vector<Call> calls;
    // inside is the number of callbacks running now; overlap stays 1 once two have met, so a check
    // at the end still sees it.
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    // Set both before SetTimer_Para, as the worker reads them without the lock. An id of 0 in the
    // second means sleep in every call, which works because 0 is no valid timer id.
    int sleepMs = 0;
    int sleepOnlyOnFirstCallOf = 0;

    // p is the raw address given to SetTimer_Para, so the Recorder must outlive its timers.
    static void BASIC_CALL Callback(int id, void* p) {
        auto* r = static_cast<Recorder*>(p);
        if (r->inside.fetch_add(1) != 0) r->overlap = 1;
        bool first;
        {
            // Held only while recording, not during the sleep, so Count and Snapshot can poll
            // while a callback is still inside.
            std::lock_guard<std::mutex> g(r->lock);
            first = std::none_of(r->calls.begin(), r->calls.end(), [&](const Call& c) { return c.id == id; });
            r->calls.push_back({id, Tid(), Clock::now()});
        }
        if (r->sleepMs && (!r->sleepOnlyOnFirstCallOf || (first && id == r->sleepOnlyOnFirstCallOf)))
            std::this_thread::sleep_for(std::chrono::milliseconds(r->sleepMs));
        r->inside.fetch_sub(1);
    }
    int Count(int id) {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; }));
    }
    std::vector<Call> Snapshot() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    std::vector<double> GapsMs(int id) {
        std::vector<double> gaps;
        // A default time point means no earlier call, so n calls give n - 1 gaps: calls at 0, 150
        // and 310 ms give 150 and 160.
        Clock::time_point last{};
        for (const Call& c : Snapshot()) {
            if (c.id != id) continue;
            if (last != Clock::time_point{}) gaps.push_back(std::chrono::duration<double, std::milli>(c.at - last).count());
            last = c.at;
        }
        return gaps;
    }
};

void BASIC_CALL Noop(int, void*) {}

}  // namespace

TEST(ParaTimer, IdsMustBeNonZeroUniqueAndHaveACallback) {
    KillTimer_Para(4242);  // before any timer exists: nothing happens
    Recorder r;
    EXPECT_EQ(-1, SetTimer_Para(0, 100, Recorder::Callback, &r));
    EXPECT_EQ(-1, SetTimer_Para(8, 100, nullptr, &r));
    EXPECT_EQ(7, SetTimer_Para(7, 100, Recorder::Callback, &r));
    EXPECT_EQ(-1, SetTimer_Para(7, 50, Recorder::Callback, &r)) << "duplicate accepted";
    EXPECT_EQ(-7, SetTimer_Para(-7, 100, Recorder::Callback, &r));  // any non-zero id
    KillTimer_Para(7);
    EXPECT_EQ(7, SetTimer_Para(7, 100, Recorder::Callback, &r));  // free again once killed
    KillTimer_Para(7);
    KillTimer_Para(-7);
}

TEST(ParaTimer, RefusedFirstTimerLeavesAnIdleWorkerUntilAKillFindsTheTableEmpty) {
    const int before = ThreadCount();
    EXPECT_EQ(-1, SetTimer_Para(0, 100, Noop, nullptr));
    EXPECT_EQ(before + 1, ThreadCount());
    KillTimer_Para(99);  // unknown id, empty table: the instance goes
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }));
}

TEST(ParaTimer, AtMostTenThousandTimers) {
    for (int id = 1; id <= 10000; ++id) ASSERT_EQ(id, SetTimer_Para(id, 60000, Noop, nullptr));
    EXPECT_EQ(-1, SetTimer_Para(10001, 60000, Noop, nullptr));
    KillTimer_Para(5000);
    EXPECT_EQ(10001, SetTimer_Para(10001, 60000, Noop, nullptr));
    // Id 5000 is already gone, so this also passes over an unknown id; the last kill empties the
    // table.
    for (int id = 10001; id >= 1; --id) KillTimer_Para(id);
}

TEST(ParaTimer, IntervalBelowTenMillisecondsActsAsTen) {
    Recorder r;
    const auto set = Clock::now();
    ASSERT_EQ(3, SetTimer_Para(3, 1, Recorder::Callback, &r));
    ASSERT_TRUE(WaitUntil([&] { return r.Count(3) >= 6; }));
    KillTimer_Para(3);
    const auto calls = r.Snapshot();
    // Ten ticks can span little more than 9 ms of real time: a timer set at 0.9 ms counts from
    // tick 0, a call at 10.0 ms is at tick 10, and they are 9.1 ms apart. Hence the bound of 9,
    // not 10.
    const double firstMs = std::chrono::duration<double, std::milli>(calls.front().at - set).count();
    EXPECT_GE(firstMs, 9.0);
    for (double gap : r.GapsMs(3)) EXPECT_GE(gap, 9.0);  // ms ticks: >= 9.x ms apart
}

TEST(ParaTimer, PeriodIsIntervalPlusCallbackTime) {
    Recorder r;
    r.sleepMs = 50;
    ASSERT_EQ(4, SetTimer_Para(4, 100, Recorder::Callback, &r));
    ASSERT_TRUE(WaitUntil([&] { return r.Count(4) >= 4; }));
    KillTimer_Para(4);
    const auto gaps = r.GapsMs(4);
    ASSERT_GE(gaps.size(), 3u);
    for (double gap : gaps) {
        EXPECT_GE(gap, 148.0);  // 50 ms inside the call + 100 ms after it returned
        EXPECT_LT(gap, 1000.0);
    }
}

TEST(ParaTimer, CallbacksRunInTableOrderOnOneThreadNeverInParallel) {
    Recorder r;
    r.sleepMs = 30;  // the first call of the first timer makes all others due meanwhile
    r.sleepOnlyOnFirstCallOf = 5;
    const int ids[] = {5, 3, 9, 1};
    // The ids are unsorted, so order of setting and order of id differ. While 5 sleeps for 30 ms,
    // the 20 ms of 3, 9 and 1 run out, and they must follow in table order.
    for (int id : ids) ASSERT_EQ(id, SetTimer_Para(id, 20, Recorder::Callback, &r));
    ASSERT_TRUE(WaitUntil([&] { return r.Count(1) >= 3; }));
    for (int id : ids) KillTimer_Para(id);
    const auto calls = r.Snapshot();
    ASSERT_GE(calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ids[i], calls[i].id) << "call " << i;
    for (const Call& c : calls) EXPECT_EQ(calls.front().tid, c.tid);
    EXPECT_EQ(0, r.overlap.load());
}

TEST(ParaTimer, WorkerEndsWithTheLastTimerAndAFreshOneStartsAfter) {
    Recorder r;
    const int before = ThreadCount();
    ASSERT_EQ(1, SetTimer_Para(1, 10, Recorder::Callback, &r));
    ASSERT_EQ(2, SetTimer_Para(2, 10, Recorder::Callback, &r));
    ASSERT_TRUE(WaitUntil([&] { return r.Count(1) >= 1 && r.Count(2) >= 1; }));
    const long firstWorker = r.Snapshot().front().tid;

    KillTimer_Para(1);
    EXPECT_TRUE(ThreadAlive(firstWorker));  // timer 2 still keeps it
    KillTimer_Para(2);
    // Taken after the last kill has returned: from here on the number must not grow.
    const int callsAtKill = static_cast<int>(r.Snapshot().size());
    EXPECT_TRUE(WaitUntil([&] { return !ThreadAlive(firstWorker); }));
    EXPECT_EQ(before, ThreadCount());
    Settle(40);
    EXPECT_EQ(callsAtKill, static_cast<int>(r.Snapshot().size())) << "called after being killed";

    ASSERT_EQ(1, SetTimer_Para(1, 10, Recorder::Callback, &r));
    // More calls than at the kill means that the last one recorded came from the new worker.
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(r.Snapshot().size()) > callsAtKill; }));
    const long secondWorker = r.Snapshot().back().tid;
    EXPECT_NE(firstWorker, secondWorker);
    KillTimer_Para(1);
    EXPECT_TRUE(WaitUntil([&] { return !ThreadAlive(secondWorker); }));
}

// Forbidden, but must not hang for the 5 s stop wait nor free the table
// under the running scan: the worker is handed the table and frees it itself.
namespace {
std::atomic<int> g_selfKills{0};
void BASIC_CALL KillSelf(int id, void*) {
    // Counted before the kill; the test expects exactly 1, as the timer must not be called again
    // after removing itself.
    ++g_selfKills;
    KillTimer_Para(id);
}
}  // namespace

TEST(ParaTimer, LastTimerKilledFromItsOwnCallbackHandsTheTableToTheWorker) {
    const int before = ThreadCount();
    const auto start = Clock::now();
    ASSERT_EQ(6, SetTimer_Para(6, 10, KillSelf, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return g_selfKills.load() >= 1; }));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }));
    // Staying under 3 s shows that the kill did not sit out the 5 s stop wait.
    EXPECT_LT(MsSince(start), 3000.0);
    EXPECT_EQ(1, g_selfKills.load());
    Recorder r;
    ASSERT_EQ(6, SetTimer_Para(6, 10, Recorder::Callback, &r));  // a fresh instance
    EXPECT_TRUE(WaitUntil([&] { return r.Count(6) >= 1; }));
    KillTimer_Para(6);
}
