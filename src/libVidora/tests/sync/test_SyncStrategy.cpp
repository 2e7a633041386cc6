// SyncStrategy through its clock seam: the waits it computes, never real sleeps.
#include "LogCapture.h"
#include "SyncStrategy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A clock that only moves when told: waits run out and advance it by the
// requested time plus a fixed overrun (scheduler lateness).
class FakeClock : public ISyncClock {
public:
    int64_t now = 1'765'000'000'000; // a realistic epoch time in ms
    int overrun = 0;
    std::vector<int> sleeps;
    int64_t nowMs() override { return now; }
    bool waitMs(int ms, CORE::Event&) override
    {
        sleeps.push_back(ms);
        now += ms + overrun;
        return false;
    }
};

class FakeOwner : public ISyncOwner {
public:
    int count = 0, maxBufLen = 5, delayInterval = 10;
    int getBufCount() const override { return count; }
    int getMaxBufLen() const override { return maxBufLen; }
    int getDelayInterval() const override { return delayInterval; }
};

struct Fixture {
    FakeClock clock;
    FakeOwner owner;
    SyncStrategy sync;
    Fixture()
    {
        sync.setClock(&clock);
        sync.setOwner(&owner);
    }
    // What the channel does per picture: spacing handed over as the time stamp.
    int picture(int64_t spacing, int outsideMs = 0, bool noCatchUp = false)
    {
        clock.now += outsideMs;
        const size_t before = clock.sleeps.size();
        sync.setLastPts(0);
        sync.sync(spacing, noCatchUp);
        return clock.sleeps.size() == before ? 0 : clock.sleeps.back();
    }
};

struct PaceCase {
    int speedCode;
    int spacing;
    int outsideMs; // decoding and drawing between pictures
    int queued;    // frames waiting in the owner's queue (MaxBufLen 5)
    bool noCatchUp;
    int expected;
};

void PrintTo(const PaceCase& c, std::ostream* os)
{
    *os << "code " << c.speedCode << " spacing " << c.spacing << " outside " << c.outsideMs << " queued "
        << c.queued << (c.noCatchUp ? " noCatchUp" : "");
}

class SyncPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(SyncPace, SteadyWait)
{
    const PaceCase c = GetParam();
    Fixture f;
    f.sync.setLog(false);
    f.sync.setSpeed(c.speedCode);
    f.owner.count = c.queued;
    // The first picture has nothing before it and is never held back.
    EXPECT_EQ(f.picture(c.spacing), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.picture(c.spacing, c.outsideMs, c.noCatchUp), c.expected) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncPace,
                         ::testing::Values(PaceCase{1, 40, 0, 0, false, 40},      // normal speed
                                           PaceCase{2, 40, 0, 0, false, 20},      // double
                                           PaceCase{-2, 40, 0, 0, false, 80},     // half
                                           PaceCase{1, 40, 15, 0, false, 25},     // work counts against the wait
                                           PaceCase{1, 40, 50, 0, false, 0},      // too late: no wait
                                           PaceCase{1, 40, 0, 5, false, 30},      // long queue: catch up
                                           PaceCase{1, 40, 0, 5, true, 40},       // catch-up turned off
                                           PaceCase{1, 40, 0, 4, false, 40},      // below MaxBufLen
                                           PaceCase{255, 40, 0, 0, false, 0},     // fast decode
                                           PaceCase{256, 5000, 0, 0, false, 0},   // fast decode
                                           PaceCase{1, 5000, 0, 0, false, 1000},  // capped at 1 s
                                           PaceCase{-8, 5000, 0, 0, false, 8000}, // cap 1000 / 0.125
                                           PaceCase{-16, 5000, 0, 0, false, 16000}));

TEST(SyncStrategy, OverrunOfOneSleepShortensTheNext)
{
    Fixture f;
    f.sync.setLog(false);
    f.clock.overrun = 3;
    f.picture(40);
    EXPECT_EQ(f.picture(40), 40); // first real wait overruns by 3 ms
    EXPECT_EQ(f.picture(40), 37);
    EXPECT_EQ(f.picture(40), 37);
}

TEST(SyncStrategy, PauseGivesNoWaitThenPacingResumes)
{
    Fixture f;
    f.sync.setLog(false);
    f.picture(40);
    f.picture(40);
    EXPECT_EQ(f.picture(40, 60'000), 0); // a minute paused
    EXPECT_EQ(f.picture(40), 40);
}

// A picture held up by 30 ms keeps the next ones in their places: the next
// wait is shorter by what it lost, instead of every later picture being shown
// 30 ms late (a live view's latency would creep up with every hiccup).
TEST(SyncStrategy, ALatePictureDoesNotMoveThePace)
{
    Fixture f;
    f.sync.setLog(false);
    f.picture(40);
    EXPECT_EQ(f.picture(40), 40);
    EXPECT_EQ(f.picture(40, 70), 0);  // 30 ms late
    EXPECT_EQ(f.picture(40), 10);     // due 40 ms after its predecessor's place
    EXPECT_EQ(f.picture(40), 40);
    EXPECT_EQ(f.picture(40, 60), 0);  // 20 ms late, then 30 more: both made up
    EXPECT_EQ(f.picture(40, 70), 0);
    EXPECT_EQ(f.picture(40, 20), 0);  // 50 + 20 - 40: still 30 late
    EXPECT_EQ(f.picture(40), 10);
}

// Lateness beyond NoSyncMax starts the pace afresh, from the push of the late
// picture's frame when it is known: the next picture is due one spacing
// after that push, not a decoding time later.
TEST(SyncStrategy, FarTooLateStartsAfreshFromThePush)
{
    for (bool pushKnown : {false, true}) {
        Fixture f;
        f.sync.setLog(false);
        f.picture(40);
        f.picture(40);
        f.clock.now += 5'000; // a stall
        f.sync.setLastPts(0);
        f.sync.sync(40, false, pushKnown ? f.clock.now - 6 : SyncStrategy::kNoTime);
        EXPECT_EQ(f.picture(40), pushKnown ? 34 : 40) << pushKnown;
    }
}

// A picture shown more than DelayInterval after its frame's push catches up
// as a long queue does, though nothing waits in the queue: a live source's
// picture that came in while the show thread waited out its predecessor
// would otherwise hold every later one a frame interval back. Frames queued
// below MaxBufLen are a lead the caller keeps on purpose: no catching up.
TEST(SyncStrategy, PictureBehindItsPushCatchesUp)
{
    struct Case {
        int pushedAgoMs;
        int queued; // MaxBufLen 5
        bool noCatchUp;
        int expected;
    } cases[] = {{0, 0, false, 40},   {10, 0, false, 40},  {11, 0, false, 30},
                 {45, 0, false, 30},  {45, 0, true, 40},   {120, 3, false, 40}};
    for (const Case& c : cases) {
        Fixture f;
        f.sync.setLog(false);
        f.owner.count = c.queued;
        f.picture(40);
        f.picture(40);
        const size_t before = f.clock.sleeps.size();
        f.sync.setLastPts(0);
        f.sync.sync(40, c.noCatchUp, f.clock.now - c.pushedAgoMs);
        ASSERT_EQ(f.clock.sleeps.size(), before + 1) << c.pushedAgoMs;
        EXPECT_EQ(f.clock.sleeps.back(), c.expected)
            << c.pushedAgoMs << " ms, queued " << c.queued << (c.noCatchUp ? ", noCatchUp" : "");
    }
}

TEST(SyncStrategy, SpeedCodes)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    SyncStrategy s;
    EXPECT_EQ(s.getSpeed(), 1.0f);
    s.setSpeed(4);
    const float doubling[] = {8.0f, 16.0f, 16.0f};
    for (float expected : doubling) {
        s.setSpeed(1000);
        EXPECT_EQ(s.getSpeed(), expected);
    }
    s.setSpeed(-16);
    s.setSpeed(1001);
    EXPECT_EQ(s.getSpeed(), 0.0625f);
    s.setSpeed(-4);
    s.setSpeed(1001);
    EXPECT_EQ(s.getSpeed(), 0.125f);
    s.setSpeed(3);
    EXPECT_EQ(s.getSpeed(), 1.0f);
    s.setSpeed(-2);
    const auto lines = log.drain();
    EXPECT_EQ(LogCapture::count(lines, "Sync speed:1000 16 ["), 2);
    EXPECT_EQ(LogCapture::count(lines, "Sync speed:-2 0.5 ["), 1);
    EXPECT_EQ(LogCapture::count(lines, "Sync speed:3 1 ["), 1);
}

TEST(SyncStrategy, PerPictureMessages)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    Fixture f;
    f.picture(40);
    log.drain(50);

    f.picture(5000); // capped: the uncut value is logged
    f.picture(40, 50); // too late
    f.sync.setSpeed(255);
    f.picture(40);
    auto lines = log.drain();
    EXPECT_EQ(LogCapture::count(lines, " real delay: 5000 speed: 1 ["), 1);
    EXPECT_EQ(LogCapture::count(lines, " delay too large: 5000 ["), 1);
    EXPECT_EQ(LogCapture::count(lines, " delay too small: -10 ["), 1);
    EXPECT_EQ(LogCapture::count(lines, " m_speed==255||256,fast decode "), 1);

    // With the messages off only setSpeed still logs.
    f.sync.setLog(false);
    f.picture(5000);
    f.sync.setSpeed(1);
    lines = log.drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Sync speed:1 1"), std::string::npos);
}

TEST(SyncStrategy, LoadConfigDefaults)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    SyncStrategy s;
    EXPECT_EQ(s.getNoSyncMax(), 1000);
    s.loadConfig(); // no settings file in the test folder: the default
    EXPECT_EQ(s.getNoSyncMax(), 500);
    EXPECT_EQ(LogCapture::count(log.drain(), "NoSyncMax: 500 ["), 1);
}

} // namespace

// A clock whose first wait is woken part-way: `after` ms pass, then `onWake`
// runs (a control of the channel) and the wait reports the wake-up.
class WakingClock : public FakeClock {
public:
    int after = 0;
    std::function<void()> onWake;
    bool waitMs(int ms, CORE::Event& wake) override
    {
        if (!onWake) return FakeClock::waitMs(ms, wake);
        sleeps.push_back(ms);
        now += after;
        auto f = std::move(onWake);
        onWake = nullptr;
        f();
        return true;
    }
};

struct WakeCase {
    const char* name;
    int speedCode;   // while the wait starts
    int after;       // ms into the wait when the control comes
    int control;     // kCut, kStray (nothing changed), else a new speed code
    int64_t waited;  // ms the picture was held in all
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

constexpr int kCut = 0, kStray = 999;

class SyncWake : public ::testing::TestWithParam<WakeCase> {};

// A 1 fps camera: pictures 1000 ms apart.
TEST_P(SyncWake, ControlsEndOrRecomputeTheWait)
{
    const WakeCase c = GetParam();
    WakingClock clock;
    FakeOwner owner;
    SyncStrategy sync;
    sync.setClock(&clock);
    sync.setOwner(&owner);
    sync.setLog(false);
    sync.setSpeed(c.speedCode);
    sync.setLastPts(0);
    sync.sync(1000, false); // first picture: never held
    clock.after = c.after;
    clock.onWake = [&] {
        if (c.control == kCut)
            sync.cutWait();
        else if (c.control != kStray)
            sync.setSpeed(c.control);
    };
    const int64_t start = clock.now;
    sync.setLastPts(0);
    sync.sync(1000, false);
    EXPECT_EQ(clock.now - start, c.waited);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncWake,
    ::testing::Values(WakeCase{"cut_at_1_16", -16, 300, kCut, 300}, WakeCase{"cut_at_1x", 1, 20, kCut, 20},
                      WakeCase{"stray_wakeup_waits_on", -16, 300, kStray, 16000},
                      WakeCase{"to_1x_after_200ms_waits_the_rest", -16, 200, 1, 1000},
                      WakeCase{"to_2x_after_200ms", -16, 200, 2, 500},
                      WakeCase{"to_1x_when_already_late", -16, 2000, 1, 2000},
                      WakeCase{"slower_waits_longer", 1, 100, -2, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncStrategy, CutBeforeTheWaitEndsItAndLeavesNoOverrun)
{
    Fixture f;
    f.sync.setLog(false);
    f.clock.overrun = 3;
    f.picture(40);
    f.sync.cutWait(); // a control just before the show thread starts waiting
    EXPECT_EQ(f.picture(40), 0);
    EXPECT_EQ(f.picture(40), 40) << "the cut wait must leave no lag behind";
    EXPECT_EQ(f.picture(40), 37);
}
