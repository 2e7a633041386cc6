// Controls through the exports answer at once, also while the channel waits
// out the pacing of a 1 fps camera (1 s between time stamps: 16 s a picture
// at 1/16 speed). The figures are printed; the assertions leave a wide margin
// for a loaded machine (the waits they guard against are 1 s and 16 s).
#include "HostFixture.h"

#include <cstdio>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMarginMs = 400;

struct Arrivals {
    std::mutex lock;
    std::vector<Clock::time_point> at;
    int count()
    {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<int>(at.size());
    }
    Clock::time_point last()
    {
        std::lock_guard<std::mutex> g(lock);
        return at.back();
    }
};

void VIDORA_CALLBACK onArrival(int, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    if (type != VIDORA_DATA_PICTURE)
        return;
    auto* a = static_cast<Arrivals*>(user);
    std::lock_guard<std::mutex> g(a->lock);
    a->at.push_back(Clock::now());
}

double msSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

template <class F>
double timed(F f)
{
    const auto t0 = Clock::now();
    f();
    return msSince(t0, Clock::now());
}

// Time from t0 until the picture after `count` arrives; -1 if none in 20 s.
double nextPictureAfter(Arrivals& a, int count, Clock::time_point t0)
{
    if (!waitUntil([&] { return a.count() > count; }, 20000))
        return -1;
    std::lock_guard<std::mutex> g(a.lock);
    return msSince(t0, a.at[static_cast<size_t>(count)]);
}

class ControlLatency : public ::testing::TestWithParam<int> {};

TEST_P(ControlLatency, CloseStepSpeedAndPauseAnswerWithinTheMargin)
{
    const int speedCode = GetParam();
    Arrivals seen;
    const int h = openStream(0, 0, 0);
    ASSERT_GT(h, 0);
    ASSERT_EQ(initVideoDecode(h, VIDORA_CODEC_H264), 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onArrival), &seen);
    setSpeed(h, speedCode);
    playStream(h);
    const auto& frames = cifFrames();
    for (int i = 0; i < 20; ++i) // one picture a second
        pushFrameData(h, frames[static_cast<size_t>(i)].data.data(),
                      static_cast<int>(frames[static_cast<size_t>(i)].data.size()), i * 90000,
                      frames[static_cast<size_t>(i)].key ? 0 : 1);
    // The second picture is paced: the show thread now waits 1 s (16 s).
    ASSERT_TRUE(waitUntil([&] { return seen.count() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const double pause = timed([&] { pauseStream(h); });
    const double play = timed([&] { playStream(h); });

    // Step mode: the first command only turns it on; the next releases one picture.
    setParameter(h, PLAY_PRESTEP_COMM, 1, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int n = seen.count();
    auto t0 = Clock::now();
    setParameter(h, PLAY_PRESTEP_COMM, 1, nullptr);
    const double step = nextPictureAfter(seen, n, t0);
    // Leaving step mode plays on from the next picture at once.
    n = seen.count();
    t0 = Clock::now();
    setParameter(h, PLAY_PRESTEP_COMM, 0, nullptr);
    const double resume = nextPictureAfter(seen, n, t0);

    // Faster while a wait runs: 16x makes the wait 62 ms, already over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n = seen.count();
    t0 = Clock::now();
    setSpeed(h, VIDORA_SPEED_16);
    const double speed = nextPictureAfter(seen, n, t0);

    // Back to the slow speed (the running wait grows again), then close in
    // the middle of it.
    setSpeed(h, speedCode);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double close = timed([&] { closeStream(h); });

    std::printf("speed code %d: close %.1f ms, pause %.1f ms, play %.1f ms, step %.1f ms, "
                "end of step mode %.1f ms, speed %.1f ms\n",
                speedCode, close, pause, play, step, resume, speed);
    EXPECT_LT(close, kMarginMs);
    EXPECT_LT(pause, kMarginMs);
    EXPECT_LT(play, kMarginMs);
    EXPECT_GE(step, 0);
    EXPECT_LT(step, kMarginMs);
    EXPECT_GE(resume, 0);
    EXPECT_LT(resume, kMarginMs);
    EXPECT_GE(speed, 0);
    EXPECT_LT(speed, kMarginMs);
}

INSTANTIATE_TEST_SUITE_P(OneFps, ControlLatency, ::testing::Values(VIDORA_SPEED_1, VIDORA_SPEED_1_16),
                         [](const auto& info) { return info.param == VIDORA_SPEED_1 ? "x1" : "x1_16"; });

// The picture callback asks for the next snapshot while the channel is paused:
// it runs on the snapshot thread, which must take that snapshot too.
struct Chain {
    int handle = 0;
    std::atomic<int> calls{0};
    std::mutex lock;
    std::vector<std::string> paths;
};

void onChainedSnapshot(int handle, const char* path, void* user)
{
    auto* c = static_cast<Chain*>(user);
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->paths.emplace_back(path);
    }
    if (++c->calls == 1)
        picture(handle, "second.bmp");
}

struct YuvAsks {
    std::atomic<bool> ask{false};
    std::atomic<int> asked{0};
};

void VIDORA_CALLBACK onYuvAsks(int handle, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    auto* y = static_cast<YuvAsks*>(user);
    if (type == VIDORA_DATA_PICTURE && y->ask.exchange(false)) {
        picture(handle, "from_show_thread.bmp");
        ++y->asked;
    }
}

TEST(ControlSnapshot, RequestsFromLibraryThreadsAreTaken)
{
    TempCwd cwd;
    Chain chain;
    YuvAsks yuv;
    const int h = openStream(0, 0, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    setParameter(h, PLAY_PICCALLBACK_COMM, reinterpret_cast<intptr_t>(&onChainedSnapshot), &chain);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuvAsks), &yuv);
    playStream(h);
    const auto& frames = cifFrames();
    for (int i = 0; i < 5; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pauseStream(h);

    // From the snapshot thread itself (the callback of the first snapshot).
    picture(h, "first.bmp");
    ASSERT_TRUE(waitUntil([&] { return chain.calls.load() == 2; })) << chain.calls.load();
    EXPECT_GT(fileSize("first.bmp"), 54);
    EXPECT_GT(fileSize("second.bmp"), 54);

    // From the show thread (a picture callback of a paused channel, which
    // still shows what it is given).
    yuv.ask = true;
    for (int i = 5; i < 8; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    ASSERT_TRUE(waitUntil([&] { return chain.calls.load() == 3; })) << chain.calls.load();
    EXPECT_EQ(yuv.asked.load(), 1);
    EXPECT_GT(fileSize("from_show_thread.bmp"), 54);
    closeStream(h);
    std::lock_guard<std::mutex> g(chain.lock);
    EXPECT_EQ(chain.paths, (std::vector<std::string>{"first.bmp", "second.bmp", "from_show_thread.bmp"}));
}

} // namespace
