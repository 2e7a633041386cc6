// Pictures through the exports: sizes and lengths per output format, undecoded
// frames, packed pictures left unfiltered, and the show thread's policy.
#include "HostFixture.h"

#include <sched.h>
#include <thread>

using namespace teststreams;

namespace {

struct FormatCase {
    int mode;
    int format;
    int width, height, bytesPerPixelX2;
};

class PictureFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PictureFormats, PicturesReachTheCallbackWithSizeAndLength)
{
    const FormatCase c = GetParam();
    Seen seen;
    int h = openStream(0, c.mode, 0);
    ASSERT_NE(h, 0);
    ASSERT_EQ(initVideoDecode(h, VIDORA_CODEC_H264), 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
    setParameter(h, PLAY_OUTFORMAT_COMM, c.format, nullptr);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    const auto& frames = cifFrames();
    ASSERT_EQ(frames.size(), 50u);
    for (int i = 0; i < 30; ++i) {
        // Keep well inside the 25-frame queue even when the machine is busy:
        // a full queue drops frames by design.
        waitUntil([&] { return seen.pictures.load() >= i - 10; });
        push(h, frames[static_cast<size_t>(i)], i);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() == 30; })) << seen.pictures.load();
    EXPECT_EQ(seen.width.load(), c.width);
    EXPECT_EQ(seen.height.load(), c.height);
    EXPECT_EQ(seen.len.load(), c.width * c.height * c.bytesPerPixelX2 / 2);
    closeStream(h);
}

INSTANTIATE_TEST_SUITE_P(Exports, PictureFormats,
                         ::testing::Values(FormatCase{0, 1, 352, 288, 3}, FormatCase{0, 2, 352, 288, 8},
                                           FormatCase{0, 3, 352, 288, 6}, FormatCase{0, 7, 352, 288, 3},
                                           FormatCase{1, 2, 704, 576, 3}));

TEST(Exports, FrameDataCallbackGetsUndecodedFrames)
{
    Seen seen;
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    setCallback(h, PLAY_FRAMEDATA_COMM, reinterpret_cast<void*>(&onFrame), &seen);
    playStream(h);
    const auto& frames = cifFrames();
    push(h, frames[0], 0);
    ASSERT_TRUE(waitUntil([&] { return seen.frames.load() == 1; }));
    EXPECT_EQ(seen.infoLen.load(), 552);
    EXPECT_EQ(seen.infoWord.load(), 0u) << "nothing decoded yet";

    // Decode a few, then switch back: the info block now says 5.
    setParameter(h, PLAY_YUVDATA_COMM, reinterpret_cast<intptr_t>(&onYuv), &seen);
    for (int i = 0; i < 4; ++i) // the key frame again: the first went to the callback
        push(h, frames[static_cast<size_t>(i)], i);
    ASSERT_TRUE(waitUntil([&] { return seen.pictures.load() >= 2; }));
    // Frames still queued from the loop above may reach the frame callback as
    // well once it is back, so count at least one more rather than exactly one.
    setParameter(h, PLAY_FRAMEDATA_COMM, reinterpret_cast<intptr_t>(&onFrame), &seen);
    push(h, frames[4], 4);
    ASSERT_TRUE(waitUntil([&] { return seen.frames.load() >= 2; }));
    EXPECT_EQ(seen.infoWord.load(), 5u);
    closeStream(h);
}

// With the smoothing filter on and the speed text shown, packed BGR pictures
// still reach the callback as decoded: both work on planar YUV only.
TEST(Exports, PackedPicturesAreNotFilteredAsYuv)
{
    TempCwd cwd;
    cwd.writeConfig("[Param]\nMedialFilter=true\n");
    const auto& frames = redBlueFrames();
    ASSERT_GE(frames.size(), 5u);
    struct Last {
        std::mutex lock;
        std::vector<uint8_t> data;
        int pictures = 0;
        static void VIDORA_CALLBACK onPicture(int, uint8_t* d, int len, int, int, int64_t, int type, void* user)
        {
            auto* self = static_cast<Last*>(user);
            std::lock_guard<std::mutex> g(self->lock);
            if (type == VIDORA_DATA_PICTURE) {
                self->data.assign(d, d + len);
                ++self->pictures;
            }
        }
    };
    const int w = 352, h = 288;
    for (int format : {2, 3}) {
        Last last;
        int ch = openStream(0, 0, 0);
        initVideoDecode(ch, VIDORA_CODEC_H264);
        setParameter(ch, PLAY_OUTFORMAT_COMM, format, nullptr);
        setCallback(ch, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&Last::onPicture), &last);
        setSpeed(ch, VIDORA_SPEED_2); // shows "x2"
        playStream(ch);
        for (int i = 0; i < 5; ++i)
            push(ch, frames[static_cast<size_t>(i)], i);
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> g(last.lock);
            return last.pictures == 5;
        }));
        closeStream(ch);
        std::lock_guard<std::mutex> g(last.lock);
        const int bpp = format == 2 ? 4 : 3;
        ASSERT_EQ(last.data.size(), static_cast<size_t>(w * h * bpp));
        int off = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (x >= w / 2 - 2 && x < w / 2 + 2)
                    continue; // the seam
                const uint8_t* p = &last.data[static_cast<size_t>((y * w + x) * bpp)];
                const bool red = p[2] > 200 && p[0] < 60, blue = p[0] > 200 && p[2] < 60;
                off += (x < w / 2 ? red : blue) ? 0 : 1;
            }
        }
        EXPECT_EQ(off, 0) << "format " << format;
    }
}

std::atomic<int> g_callbackPolicy{-1};

void VIDORA_CALLBACK onYuvPolicy(int, uint8_t*, int, int, int, int64_t, int type, void*)
{
    if (type == VIDORA_DATA_PICTURE)
        g_callbackPolicy = sched_getscheduler(0);
}

// Picture callbacks run on the show thread: a batch thread when the host's
// thread was an ordinary one, and the host's own policy otherwise.
TEST(Exports, ShowThreadIsABatchThreadUnlessTheHostChoseAPolicy)
{
    struct Case {
        int hostPolicy, callbackPolicy;
    };
    for (Case c : {Case{SCHED_OTHER, SCHED_BATCH}, Case{SCHED_IDLE, SCHED_IDLE}}) {
        // A thread of its own, so that the policy set here leaves the test's thread as it was.
        std::thread host([&] {
            sched_param param{};
            ASSERT_EQ(sched_setscheduler(0, c.hostPolicy, &param), 0);
            g_callbackPolicy = -1;
            int h = openStream(0, 0, 0);
            initVideoDecode(h, 0);
            setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuvPolicy), nullptr);
            setSpeed(h, VIDORA_SPEED_FAST);
            playStream(h);
            const auto& frames = cifFrames();
            for (int i = 0; i < 5; ++i)
                push(h, frames[static_cast<size_t>(i)], i);
            EXPECT_TRUE(waitUntil([] { return g_callbackPolicy.load() != -1; }));
            EXPECT_EQ(g_callbackPolicy.load(), c.callbackPolicy) << "host policy " << c.hostPolicy;
            EXPECT_EQ(sched_getscheduler(0), c.hostPolicy); // the caller's thread keeps its own
            closeStream(h);
        });
        host.join();
    }
}

} // namespace
