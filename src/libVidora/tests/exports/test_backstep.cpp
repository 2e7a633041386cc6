// Stepping backwards through the GOP cache, seen through the exports: every
// picture a back or forward step shows is ffmpeg's own decode of the frame
// the step should reach (pictures in presentation order, also with
// B-frames), the cache ends where its setting says, and a back step outside
// step mode does nothing.
#include "HostFixture.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

using namespace teststreams;

namespace {

constexpr int kW = 352, kH = 288, kGop = 25, kFrames = 100;
constexpr size_t kPictureBytes = kW * kH * 3 / 2;

struct Stream {
    const char* name;
    const char* file;
    const char* encoder;
    bool hevc;
    bool onDecodeThread = false; // picture callbacks on the decode thread
};

const Stream kStreams[] = {
    {"H.264 without B-frames", "bs_h264.h264", "-c:v libx264 -profile:v baseline -bf 0 -f h264", false},
    {"H.264 with B-frames", "bs_h264b.h264", "-c:v libx264 -profile:v high -bf 2 -f h264", false},
    {"H.265 with B-frames", "bs_h265b.hevc",
     "-c:v libx265 -x265-params bframes=3:no-open-gop=1:log-level=error -f hevc", true},
    // The decode thread then holds the pool's records: stepped pictures must
    // be shown from there too.
    {"H.264 with B-frames, callbacks on the decode thread", "bs_h264b.h264",
     "-c:v libx264 -profile:v high -bf 2 -f h264", false, true},
};

std::string makeBackStepStream(const Stream& s)
{
    return makeStream(TEST_DATA_DIR, s.file,
                      std::string("-f lavfi -i testsrc2=size=352x288:rate=25:duration=4 -pix_fmt yuv420p -g ") +
                          std::to_string(kGop) + " -keyint_min " + std::to_string(kGop) +
                          " -sc_threshold 0 " + s.encoder);
}

// ffmpeg's decode of the stream: picture n in presentation order.
std::vector<std::vector<uint8_t>> referencePictures(const std::string& stream)
{
    const std::string yuv = makeFileOnce(stream + ".yuv", [&](const std::string& tmp) {
        return "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + stream + "' -f rawvideo -pix_fmt yuv420p '" +
            tmp + "'";
    });
    if (yuv.empty())
        return {};
    const std::vector<uint8_t> all = readFile(yuv);
    std::vector<std::vector<uint8_t>> pics;
    for (size_t off = 0; off + kPictureBytes <= all.size(); off += kPictureBytes)
        pics.emplace_back(all.begin() + static_cast<long>(off), all.begin() + static_cast<long>(off + kPictureBytes));
    return pics;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    if (se == 0)
        return 1000;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

// What a host sees: every delivered picture, and the events.
struct Pictures {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> got;
    std::atomic<int> startOfCache{0};

    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return got.size();
    }
    std::vector<uint8_t> at(size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        return got[i];
    }
};

void VIDORA_CALLBACK onPicture(int, uint8_t* data, int len, int w, int h, int64_t, int type, void* user)
{
    if (type != VIDORA_DATA_PICTURE || w != kW || h != kH || static_cast<size_t>(len) != kPictureBytes)
        return;
    auto* p = static_cast<Pictures*>(user);
    std::lock_guard<std::mutex> g(p->lock);
    p->got.emplace_back(data, data + len);
}

void onEvent(int, int event, int64_t, int64_t, const char* text, void* user)
{
    if (event == VIDORA_EVENT_START_OF_CACHE && text && std::string(text) == "start of cache")
        ++static_cast<Pictures*>(user)->startOfCache;
}

// The reference picture a delivered one equals (PSNR >= 99 dB), or -1.
int frameNumber(const std::vector<std::vector<uint8_t>>& ref, const std::vector<uint8_t>& pic)
{
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i] == pic || psnr(ref[i], pic) >= 99)
            return static_cast<int>(i);
    }
    return -1;
}

// Waits until the host has `n` pictures, then a while longer to see that no
// more come; returns the count.
size_t settle(Pictures& p, size_t n)
{
    waitUntil([&] { return p.count() >= n; });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return p.count();
}

// Waits until pictures stop coming.
size_t quiet(Pictures& p)
{
    size_t last = p.count();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t now = p.count();
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

class Channel {
public:
    Channel(Pictures& p, const std::vector<Frame>& frames, bool hevc, bool onDecodeThread = false)
        : m_pictures(p), m_frames(frames)
    {
        h = openStream(0, 0, 0);
        if (onDecodeThread)
            setParameter(h, PLAY_DECODECALLBACK_COMM, 1, nullptr);
        initVideoDecode(h, hevc ? VIDORA_CODEC_H265 : VIDORA_CODEC_H264);
        setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), &p);
        setEventCallback(h, &onEvent, &p);
        // At 1x (any other speed writes its factor into the picture), with
        // stamps 1 ms apart so that the stream plays quickly.
        playStream(h);
    }
    ~Channel() { closeStream(h); }
    // Pushes frames [from, to); keeps at most `ahead` frames in front of the
    // pictures shown, so that a slow start never fills the queue.
    void push(int from, int to, size_t ahead = 10)
    {
        const size_t shownBefore = m_pictures.count();
        for (int i = from; i < to; ++i) {
            const size_t pushed = static_cast<size_t>(i - from);
            if (pushed > ahead)
                waitUntil([&] { return m_pictures.count() - shownBefore + ahead >= pushed; });
            const Frame& f = m_frames[static_cast<size_t>(i)];
            EXPECT_EQ(pushFrameDataEx(h, f.data.data(), static_cast<int>(f.data.size()), int64_t{i} * 90,
                                      f.key ? 0 : 1),
                      VIDORA_PUSH_QUEUED)
                << "frame " << i;
        }
    }
    int h = 0;

private:
    Pictures& m_pictures;
    const std::vector<Frame>& m_frames;
};

class BackStep : public ::testing::TestWithParam<Stream> {};

TEST_P(BackStep, WalksBackAcrossGopsAndForwardToTheNewestPictureAsFfmpegDecodesThem)
{
    const Stream& s = GetParam();
    const std::string file = makeBackStepStream(s);
    ASSERT_FALSE(file.empty());
    const auto frames = splitAnnexB(readFile(file), s.hevc);
    const auto ref = referencePictures(file);
    ASSERT_EQ(frames.size(), size_t{kFrames});
    ASSERT_EQ(ref.size(), size_t{kFrames});

    TempCwd cwd; // default settings: a cache of 4096 KiB, 25 pictures kept
    Pictures p;
    Channel ch(p, frames, s.hevc, s.onDecodeThread);
    constexpr int kPushed = 90;
    ch.push(0, kPushed);
    const size_t played = quiet(p);
    ASSERT_GE(played, size_t{80});
    const int head = frameNumber(ref, p.at(played - 1));

    ASSERT_GE(head, 80) << s.name;
    // Every picture so far, in order (a B-frame decoder holds back the last few).
    for (size_t i = 0; i < played; ++i)
        ASSERT_EQ(frameNumber(ref, p.at(i)), static_cast<int>(i)) << s.name;

    setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
    // 60 steps back reach two GOP boundaries behind the newest key frame;
    // on the way the 1st, 2nd and 25th steps are checked like every other.
    size_t n = played;
    for (int back = 1; back <= 60; ++back) {
        setParameter(ch.h, PLAY_BACKSTEP_COMM, 1, nullptr);
        ASSERT_TRUE(waitUntil([&] { return p.count() >= n + 1; })) << s.name << ": back step " << back;
        ++n;
        const auto pic = p.at(n - 1);
        EXPECT_GE(psnr(pic, ref[static_cast<size_t>(head - back)]), 99.0) << s.name << ": back step " << back;
    }
    // Frames that come meanwhile wait until the forward steps are back at the newest picture.
    ch.push(kPushed, kFrames);
    EXPECT_EQ(settle(p, n), n);
    for (int fwd = 1; fwd <= 60; ++fwd) {
        setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
        ASSERT_TRUE(waitUntil([&] { return p.count() >= n + 1; })) << s.name << ": forward step " << fwd;
        ++n;
        EXPECT_GE(psnr(p.at(n - 1), ref[static_cast<size_t>(head - 60 + fwd)]), 99.0)
            << s.name << ": forward step " << fwd;
    }
    EXPECT_EQ(settle(p, n), n) << "one picture a step";

    // At the newest picture a forward step takes the next frames from the queue.
    setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
    EXPECT_EQ(settle(p, n + 1), n + 1);
    EXPECT_EQ(frameNumber(ref, p.at(n)), head + 1) << s.name;
    ++n;

    // Leaving step mode plays on from there.
    setParameter(ch.h, PLAY_PRESTEP_COMM, 0, nullptr);
    const size_t end = quiet(p);
    EXPECT_GE(end, n + 5);
    for (size_t i = n; i < end; ++i)
        EXPECT_EQ(frameNumber(ref, p.at(i)), head + 2 + static_cast<int>(i - n)) << s.name;
    EXPECT_EQ(p.startOfCache.load(), 0);
}

std::string streamName(const ::testing::TestParamInfo<Stream>& info)
{
    static const char* const names[] = {"H264", "H264BFrames", "H265BFrames", "H264BFramesOnDecodeThread"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Streams, BackStep, ::testing::ValuesIn(kStreams), streamName);

// Steps in mixed directions, one at a time or asked for in bursts faster
// than the pictures come: the stepper decodes what the next back steps need
// while a picture is shown, hands a picture over while its run goes on, and
// cancels runs a step makes useless; none of that may show a wrong picture,
// skip one or show one twice. Few kept pictures make windows (and the runs
// decoding ahead) change every few steps.
struct StepScript {
    const char* name;
    int stream;        // into kStreams
    int keptPictures;  // BackStepPictures
    bool burst;        // every step asked for at once, not after the previous picture
    std::vector<int> moves; // steps back (< 0) and forward (> 0); never past the newest picture
};

const StepScript kScripts[] = {
    {"BackAndForthOneAtATime", 1, 5, false, {-30, 10, -20, 40}},
    {"BurstsFasterThanTheDecoding", 1, 5, true, {-60, 60}},
    {"BurstsBackAndForth", 2, 7, true, {-12, 3, -40, 49}},
    {"BurstsWithTheDefaultKept", 0, 25, true, {-45, 15, -25, 55}},
};

class StepScripts : public ::testing::TestWithParam<StepScript> {};

TEST_P(StepScripts, EveryStepShowsFfmpegsPictureWhateverThePace)
{
    const StepScript& sc = GetParam();
    const Stream& s = kStreams[sc.stream];
    const std::string file = makeBackStepStream(s);
    ASSERT_FALSE(file.empty());
    const auto frames = splitAnnexB(readFile(file), s.hevc);
    const auto ref = referencePictures(file);
    ASSERT_EQ(frames.size(), size_t{kFrames});
    ASSERT_EQ(ref.size(), size_t{kFrames});

    TempCwd cwd;
    cwd.writeConfig("[Param]\nBackStepPictures=" + std::to_string(sc.keptPictures) + "\n");
    Pictures p;
    Channel ch(p, frames, s.hevc);
    ch.push(0, 90);
    const size_t played = quiet(p);
    ASSERT_GE(played, size_t{80});
    const int head = frameNumber(ref, p.at(played - 1));
    ASSERT_GE(head, 80);

    setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
    std::vector<int> expected; // frame number of each step's picture
    int pos = head;
    for (int m : sc.moves) {
        for (int k = 0; k < std::abs(m); ++k) {
            setParameter(ch.h, m < 0 ? PLAY_BACKSTEP_COMM : PLAY_PRESTEP_COMM, 1, nullptr);
            pos += m < 0 ? -1 : 1;
            ASSERT_GE(pos, 0);
            ASSERT_LE(pos, head);
            expected.push_back(pos);
            if (!sc.burst) {
                ASSERT_TRUE(waitUntil([&] { return p.count() >= played + expected.size(); }))
                    << sc.name << ": step " << expected.size();
            }
        }
    }
    ASSERT_TRUE(waitUntil([&] { return p.count() >= played + expected.size(); }, 20000)) << sc.name;
    EXPECT_EQ(settle(p, played + expected.size()), played + expected.size()) << "one picture a step";
    for (size_t i = 0; i < expected.size(); ++i) {
        const int got = frameNumber(ref, p.at(played + i));
        EXPECT_EQ(got, expected[i]) << sc.name << ": step " << i + 1;
        if (got != expected[i])
            break;
    }
    EXPECT_EQ(p.startOfCache.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scripts, StepScripts, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<StepScript>& info) { return std::string(info.param.name); });

// Closing a channel while its back steps are still being served and the
// stepper decodes ahead on its worker: the close returns, nothing is shown
// after it, and the slot plays again (sanitizer passes see what is left).
TEST(BackStepClose, WhileTheStepperDecodesAhead)
{
    const Stream& s = kStreams[1];
    const std::string file = makeBackStepStream(s);
    const auto frames = splitAnnexB(readFile(file), false);
    ASSERT_EQ(frames.size(), size_t{kFrames});
    TempCwd cwd;
    cwd.writeConfig("[Param]\nBackStepPictures=4\n");
    for (int round = 0; round < 3; ++round) {
        Pictures p;
        {
            Channel ch(p, frames, false);
            ch.push(0, 90);
            const size_t played = quiet(p);
            ASSERT_GE(played, size_t{80});
            setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
            for (int i = 0; i < 50; ++i)
                setParameter(ch.h, PLAY_BACKSTEP_COMM, 1, nullptr);
            // Closed at a different point of the steps each round.
            ASSERT_TRUE(waitUntil([&] { return p.count() > played + static_cast<size_t>(round * 7); }));
        }
        const size_t after = p.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(p.count(), after) << "nothing shown after the close";
    }
    // The slot is free and plays.
    Pictures p;
    Channel ch(p, frames, false);
    ch.push(0, 30);
    EXPECT_GE(quiet(p), size_t{28}) << "all but the two pictures a B-frame decoder holds back";
}

// A cache of about two GOPs: back steps end at the first picture of a GOP
// whose frames, with every later one, fit the setting; the step after that
// shows nothing and says "start of cache", and the picture stays.
TEST(BackStepCache, EndsWithinItsSettingAndSaysSo)
{
    const Stream& s = kStreams[0];
    const std::string file = makeBackStepStream(s);
    const auto frames = splitAnnexB(readFile(file), false);
    const auto ref = referencePictures(file);
    ASSERT_EQ(frames.size(), size_t{kFrames});
    size_t lastTwoGops = 0;
    for (int i = 50; i < kFrames; ++i)
        lastTwoGops += frames[static_cast<size_t>(i)].data.size();
    const size_t limitKB = lastTwoGops / 1024 + 1;

    TempCwd cwd;
    cwd.writeConfig("[Param]\nBackStepCacheKB=" + std::to_string(limitKB) + "\n");
    Pictures p;
    Channel ch(p, frames, false);
    ch.push(0, kFrames);
    size_t n = quiet(p);
    ASSERT_EQ(n, size_t{kFrames});
    setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
    int earliest = kFrames - 1;
    for (int back = 1; back <= kFrames && p.startOfCache.load() == 0; ++back) {
        setParameter(ch.h, PLAY_BACKSTEP_COMM, 1, nullptr);
        waitUntil([&] { return p.count() > n || p.startOfCache.load() > 0; });
        if (p.count() > n) {
            ++n;
            earliest = frameNumber(ref, p.at(n - 1));
            ASSERT_EQ(earliest, kFrames - 1 - back);
        }
    }
    ASSERT_EQ(p.startOfCache.load(), 1);
    EXPECT_EQ(settle(p, n), n) << "the picture stays";
    EXPECT_EQ(earliest % kGop, 0) << "the cache holds whole GOPs";
    size_t held = 0;
    for (int i = earliest; i < kFrames; ++i)
        held += frames[static_cast<size_t>(i)].data.size();
    EXPECT_LE(held, limitKB * 1024);
    EXPECT_GE(kFrames - earliest, kGop) << "at least the newest GOP";
    // Forward again from the oldest picture.
    setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
    ASSERT_EQ(settle(p, n + 1), n + 1);
    EXPECT_EQ(frameNumber(ref, p.at(n)), earliest + 1);
}

// Cache off: a back step in step mode has nothing to show.
TEST(BackStepCache, OffMeansStartOfCacheAtOnce)
{
    const std::string file = makeBackStepStream(kStreams[0]);
    const auto frames = splitAnnexB(readFile(file), false);
    TempCwd cwd;
    cwd.writeConfig("[Param]\nBackStepCacheKB=0\n");
    Pictures p;
    Channel ch(p, frames, false);
    ch.push(0, 30);
    const size_t n = quiet(p);
    setParameter(ch.h, PLAY_PRESTEP_COMM, 1, nullptr);
    setParameter(ch.h, PLAY_BACKSTEP_COMM, 1, nullptr);
    EXPECT_TRUE(waitUntil([&] { return p.startOfCache.load() == 1; }));
    EXPECT_EQ(settle(p, n), n);
}

TEST(BackStepCache, OutsideStepModeDoesNothingAndSaysWhy)
{
    LogCapture log;
    const std::string file = makeBackStepStream(kStreams[0]);
    const auto frames = splitAnnexB(readFile(file), false);
    TempCwd cwd;
    Pictures p;
    Channel ch(p, frames, false);
    ch.push(0, 30);
    const size_t n = quiet(p);
    log.clear();
    setParameter(ch.h, PLAY_BACKSTEP_COMM, 1, nullptr);
    EXPECT_TRUE(log.waitFor("back step ignored: not in single-step mode"));
    EXPECT_EQ(settle(p, n), n);
    EXPECT_EQ(p.startOfCache.load(), 0);
    // The channel plays on as before.
    ch.push(30, 40);
    EXPECT_EQ(quiet(p), n + 10);
}

} // namespace
