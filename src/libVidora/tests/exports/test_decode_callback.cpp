// Picture callbacks on the decode thread (PLAY_DECODECALLBACK_COMM and
// CallbackOnDecodeThread): the same pictures in the same order, from the
// decode thread, still paced, switchable while playing, and a close that
// waits for a callback in progress.
#include "HostFixture.h"

#include <cstdio>
#include <map>
#include <set>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

// What one channel's callbacks saw: a digest and stamp per picture, the
// calling threads, and whether two callbacks ever overlapped.
struct Trace {
    std::mutex lock;
    std::vector<uint64_t> digests;
    std::vector<int64_t> stamps;
    std::vector<Clock::time_point> times;
    std::map<pthread_t, int> threads; // thread -> pictures it called back
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> sleepMs{0};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> returned{false};
    std::atomic<pthread_t> decodeThread{}; // set by the frame-data callback, on the decode thread

    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return digests.size();
    }
};

uint64_t fnv(const uint8_t* p, int len)
{
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < len; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

void VIDORA_CALLBACK onPicture(int, uint8_t* data, int len, int, int, int64_t pts, int type, void* user)
{
    auto* t = static_cast<Trace*>(user);
    if (type != VIDORA_DATA_PICTURE)
        return;
    if (t->inside.fetch_add(1) != 0)
        t->overlapped = true;
    t->inCallback = true;
    {
        std::lock_guard<std::mutex> g(t->lock);
        t->digests.push_back(fnv(data, len));
        t->stamps.push_back(pts);
        t->times.push_back(Clock::now());
        ++t->threads[pthread_self()];
    }
    if (int ms = t->sleepMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    t->inside.fetch_sub(1);
    t->returned = true;
}

// The frame-data callback runs on the decode thread: it tells which one that is.
void VIDORA_CALLBACK onFrameThread(int, const uint8_t*, int, void*, int, int, void* user)
{
    static_cast<Trace*>(user)->decodeThread = pthread_self();
}

// Opens a window-less channel, learns its decode thread, then installs the
// picture callback. Leaves the channel playing at `speed`.
int openTraced(Trace& t, int speed)
{
    int h = openStream(0, 0, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    setSpeed(h, speed);
    playStream(h);
    setCallback(h, PLAY_FRAMEDATA_COMM, reinterpret_cast<void*>(&onFrameThread), &t);
    push(h, cifFrames()[0], 0);
    EXPECT_TRUE(waitUntil([&] { return t.decodeThread.load() != pthread_t{}; }));
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), &t);
    return h;
}

// Pushes frames [0, n) with 40 ms stamps, staying inside the queue bound.
void pushAll(int h, Trace& t, int n, size_t firstPicture = 0)
{
    const auto& frames = cifFrames();
    for (int i = 0; i < n; ++i) {
        waitUntil([&] { return static_cast<int>(t.count() - firstPicture) >= i - 15; });
        push(h, frames[static_cast<size_t>(i) % frames.size()], i);
    }
}

// Plays the 2 s stream once with callbacks on the show thread and once on the
// decode thread (chosen by the command and by the settings file): the same
// pictures, byte for byte, in the same order with the same stamps.
TEST(DecodeThreadCallback, SamePicturesInOrderFromTheDecodeThread)
{
    const int n = static_cast<int>(cifFrames().size());
    Trace reference;
    {
        int h = openTraced(reference, VIDORA_SPEED_FAST);
        pushAll(h, reference, n);
        ASSERT_TRUE(waitUntil([&] { return reference.count() == static_cast<size_t>(n); })) << reference.count();
        closeStream(h);
        ASSERT_EQ(reference.threads.size(), 1u);
        EXPECT_FALSE(pthread_equal(reference.threads.begin()->first, reference.decodeThread.load()))
            << "by default pictures come from the show thread";
    }
    for (bool fromSettings : {false, true}) {
        SCOPED_TRACE(fromSettings ? "CallbackOnDecodeThread=true" : "PLAY_DECODECALLBACK_COMM 1");
        TempCwd cwd;
        if (fromSettings)
            cwd.writeConfig("[Param]\nCallbackOnDecodeThread=true\n");
        Trace t;
        int h = openTraced(t, VIDORA_SPEED_FAST);
        if (!fromSettings) {
            EXPECT_EQ(setParameter(h, PLAY_DECODECALLBACK_COMM, 1, nullptr), 0);
        }
        pushAll(h, t, n);
        ASSERT_TRUE(waitUntil([&] { return t.count() == static_cast<size_t>(n); })) << t.count();
        closeStream(h);
        EXPECT_EQ(t.digests, reference.digests);
        EXPECT_EQ(t.stamps, reference.stamps);
        ASSERT_EQ(t.threads.size(), 1u);
        EXPECT_TRUE(pthread_equal(t.threads.begin()->first, t.decodeThread.load()));
        EXPECT_FALSE(t.overlapped.load());
    }
}

// At 1x the decode thread waits out the stamps' spacing as the show thread
// would: 20 frames pushed at once come out 30 ms apart (40 ms stamps less the
// catch-up of a non-empty queue), not all at once.
TEST(DecodeThreadCallback, PacingStillApplies)
{
    Trace t;
    int h = openTraced(t, VIDORA_SPEED_1);
    setParameter(h, PLAY_DECODECALLBACK_COMM, 1, nullptr);
    const auto& frames = cifFrames();
    for (int i = 0; i < 20; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    ASSERT_TRUE(waitUntil([&] { return t.count() == 20u; }, 10000)) << t.count();
    closeStream(h);
    const double span = std::chrono::duration<double, std::milli>(t.times.back() - t.times.front()).count();
    std::printf("20 pictures took %.0f ms\n", span);
    EXPECT_GT(span, 18 * 30 * 0.7); // the first two pictures come unpaced
    EXPECT_TRUE(pthread_equal(t.threads.begin()->first, t.decodeThread.load()));
}

// Another thread switches the option on and off every few milliseconds while
// frames stream in: no picture is lost, the stamps keep their order, and two
// callbacks never run at once, from whichever of the two threads.
TEST(DecodeThreadCallback, SwitchingWhilePlayingKeepsOrderAndOneCallbackAtATime)
{
    Trace t;
    int h = openTraced(t, VIDORA_SPEED_FAST);
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; !done; ++i) {
            setParameter(h, PLAY_DECODECALLBACK_COMM, i % 2, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 4));
        }
    });
    const int n = 4 * static_cast<int>(cifFrames().size());
    pushAll(h, t, n);
    EXPECT_TRUE(waitUntil([&] { return t.count() == static_cast<size_t>(n); }, 20000)) << t.count();
    done = true;
    switcher.join();
    closeStream(h);
    EXPECT_FALSE(t.overlapped.load());
    for (size_t i = 1; i < t.stamps.size(); ++i)
        ASSERT_LT(t.stamps[i - 1], t.stamps[i]) << "picture " << i;
    EXPECT_EQ(t.threads.size(), 2u) << "both threads should have called back";
    EXPECT_EQ(t.threads.count(t.decodeThread.load()), 1u);
}

// closeStream waits for a callback in progress on the decode thread and
// calls nothing after it returns; a pacing wait of 16 s (1 s stamps at
// 1/16 speed) does not hold it up.
TEST(DecodeThreadCallback, CloseWhileACallbackRunsOrThePacingWaits)
{
    for (bool inWait : {false, true}) {
        SCOPED_TRACE(inWait ? "close during the pacing wait" : "close during the callback");
        Trace t;
        int h = openTraced(t, inWait ? VIDORA_SPEED_1_16 : VIDORA_SPEED_1);
        setParameter(h, PLAY_DECODECALLBACK_COMM, 1, nullptr);
        t.sleepMs = inWait ? 0 : 400;
        const auto& frames = cifFrames();
        for (int i = 0; i < 10; ++i)
            pushFrameData(h, frames[static_cast<size_t>(i)].data.data(),
                          static_cast<int>(frames[static_cast<size_t>(i)].data.size()), i * 90000,
                          frames[static_cast<size_t>(i)].key ? 0 : 1);
        ASSERT_TRUE(waitUntil([&] { return t.count() >= (inWait ? 2u : 1u); }, 10000));
        if (!inWait) {
            ASSERT_TRUE(t.inCallback.load() && t.inside.load() == 1);
        }
        const auto t0 = Clock::now();
        closeStream(h);
        const auto waited = Clock::now() - t0;
        EXPECT_EQ(t.inside.load(), 0) << "closeStream returned while a callback ran";
        EXPECT_TRUE(t.returned.load());
        const size_t seen = t.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(t.count(), seen) << "a picture came after closeStream returned";
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
}

} // namespace
