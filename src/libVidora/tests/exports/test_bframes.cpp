// B-frame streams made by ffmpeg and GStreamer, played through the exports at
// 1x: 25 pictures a second, every picture but the few the decoder still
// holds, each delivered with its own presentation time. Frame mode with both
// stamp conventions, stream mode with TS and PS.
#include "HostFixture.h"
#include "TsPackets.h"

#include <algorithm>
#include <vector>

using namespace teststreams;

namespace {

constexpr int kFrames = 100; // 4 s at 25 fps

const std::string kSrc = "-f lavfi -i testsrc2=size=352x288:rate=25:duration=4 -pix_fmt yuv420p ";

std::string ffmpegTs(bool hevc)
{
    return hevc ? makeStream(TEST_DATA_DIR, "bf4_hevc.ts",
                             kSrc + "-c:v libx265 -x265-params keyint=25:min-keyint=25:scenecut=0:bframes=3:"
                                    "log-level=error -f mpegts")
                : makeStream(TEST_DATA_DIR, "bf4_h264.ts",
                             kSrc + "-c:v libx264 -profile:v high -bf 2 -g 25 -sc_threshold 0 -f mpegts");
}

// GStreamer's own muxers: TS with PTS and DTS, PS with a program stream map.
std::string gstStream(bool ps)
{
    std::string out = std::string(TEST_DATA_DIR) + (ps ? "/bf4_gst.ps" : "/bf4_gst.ts");
    if (fileExists(out))
        return out;
    std::string tmp = out + ".tmp" + std::to_string(::getpid());
    std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kFrames) +
                      " ! video/x-raw,format=I420,width=352,height=288,framerate=25/1"
                      " ! x264enc key-int-max=25 bframes=2 ! " +
                      (ps ? "mpegpsmux" : "mpegtsmux") + " ! filesink location='" + tmp + "' && mv -f '" + tmp +
                      "' '" + out + "'";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
}

struct Timeline {
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::vector<int64_t> pts;
};

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t pts, int type, void* user)
{
    if (type != VIDORA_DATA_PICTURE)
        return;
    auto* t = static_cast<Timeline*>(user);
    std::lock_guard<std::mutex> g(t->lock);
    t->at.push_back(std::chrono::steady_clock::now());
    t->pts.push_back(pts);
}

// Pictures a second, from the median gap between pictures after the first
// few: a shared machine delays some pictures, but a wrong pace moves the median.
double rateOf(Timeline& t)
{
    std::lock_guard<std::mutex> g(t.lock);
    const size_t skip = 5;
    if (t.at.size() < skip + 10)
        return 0;
    std::vector<double> gaps;
    for (size_t i = skip + 1; i < t.at.size(); ++i)
        gaps.push_back(std::chrono::duration<double>(t.at[i] - t.at[i - 1]).count());
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    return 1.0 / gaps[gaps.size() / 2];
}

void expectRisingStamps(Timeline& t)
{
    std::lock_guard<std::mutex> g(t.lock);
    for (size_t i = 1; i < t.pts.size(); ++i)
        ASSERT_GT(t.pts[i], t.pts[i - 1]) << "picture " << i << " goes back in time";
}

int openPlaying(Timeline& t, int source, int codec)
{
    int h = openStreamEx(0, 0, 0, source);
    EXPECT_NE(h, 0);
    initVideoDecode(h, codec);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), &t);
    playStream(h);
    return h;
}

// Waits (at most 3 s) until n pictures arrived.
void waitForPictures(Timeline& t, size_t n)
{
    waitUntil([&] {
        std::lock_guard<std::mutex> g(t.lock);
        return t.at.size() >= n;
    }, 3000);
}

// Pushes frames one every 40 ms, as a camera sends them, each with the
// 32-bit stamp ptsOf(index, frame) gives.
template <class PtsOf>
void pushFramesAt1x(int h, const std::vector<TsFrame>& frames, PtsOf ptsOf)
{
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        const TsFrame& f = frames[i];
        pushFrameData(h, f.data.data(), static_cast<int>(f.data.size()), ptsOf(i, f), f.key ? 0 : 1);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
}

// Plays a whole stream-mode capture: its bytes spread evenly over its 4 s, then
// a wait for all but the pictures a demultiplexer and decoder hold back.
// Records it into `record` (a VIDORA_RECORD_* container) when a path is given.
void playCaptureAt1x(Timeline& t, const std::vector<uint8_t>& bytes, int codec, const std::string& record = {},
                     int container = VIDORA_RECORD_MP4)
{
    int h = openPlaying(t, VIDORA_SOURCE_STREAM, codec);
    if (!record.empty()) {
        EXPECT_EQ(startSaveFile(h, record.c_str(), container, 0), 0);
    }
    auto next = std::chrono::steady_clock::now();
    const size_t block = (bytes.size() + kFrames - 1) / kFrames;
    for (size_t off = 0; off < bytes.size(); off += block) {
        pushStreamData(h, bytes.data() + off, static_cast<int>(std::min(block, bytes.size() - off)));
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    waitForPictures(t, kFrames - 5);
    if (!record.empty())
        stopSaveFile(h);
    closeStream(h);
}

std::vector<double> numbersOf(const std::string& text)
{
    std::vector<double> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line != "N/A")
            out.push_back(std::atof(line.c_str()));
        at = end + 1;
    }
    return out;
}

// Packets of a recording as ffprobe reads them: decode times in file order.
std::vector<double> recordedDts(const std::string& file)
{
    return numbersOf(
        run("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time -of csv=p=0 '" + file + "'"));
}

// What ffprobe must see in a recording of `frames` frames at 25 fps: every
// frame, decode times that rise (Matroska keeps none: ffprobe gives those it
// can infer), presentation times (in display order) one frame apart as the
// stream gave them, and the duration they span. A frame held back at the end
// leaves a gap among the last pictures in display order.
void expectPlayableRecording(const std::string& file, size_t frames, bool dtsForEvery = true)
{
    SCOPED_TRACE(file);
    auto dts = recordedDts(file);
    if (dtsForEvery) {
        EXPECT_EQ(dts.size(), frames);
    }
    for (size_t i = 1; i < dts.size(); ++i)
        ASSERT_GT(dts[i], dts[i - 1]) << "packet " << i;
    auto pts = numbersOf(
        run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + file + "'"));
    EXPECT_EQ(pts.size(), frames);
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i + 3 < pts.size(); ++i)
        ASSERT_NEAR(pts[i] - pts[i - 1], 0.040, 0.0015) << "picture " << i << " in display order";
    double dur = std::atof(
        run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + file + "'").c_str());
    // Matroska counts the duration from 0, where its first picture may start
    // a reorder delay later.
    ASSERT_FALSE(pts.empty());
    EXPECT_NEAR(dur - pts.front(), 0.040 * static_cast<double>(frames), 0.1) << "first picture at " << pts.front();
}

struct FrameCase {
    bool hevc;
    bool presentationStamps; // as an RTP camera gives them; else decode order
};

class BFramesFrameMode : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BFramesFrameMode, PlaysAt25AndShowsEveryPicture)
{
    const FrameCase c = GetParam();
    std::string src = ffmpegTs(c.hevc);
    ASSERT_FALSE(src.empty());
    auto frames = readTsFrames(src);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    Timeline t;
    int h = openPlaying(t, VIDORA_SOURCE_FRAMES, c.hevc ? VIDORA_CODEC_H265 : VIDORA_CODEC_H264);
    pushFramesAt1x(h, frames, [&](size_t i, const TsFrame& f) {
        return c.presentationStamps ? static_cast<int>(f.pts90k) : static_cast<int>(i) * 3600;
    });
    waitForPictures(t, kFrames - 4);
    closeStream(h);
    EXPECT_GE(t.at.size(), static_cast<size_t>(kFrames - 4)) << "pictures lost";
    EXPECT_NEAR(rateOf(t), 25.0, 1.0);
    if (c.presentationStamps)
        expectRisingStamps(t);
}

INSTANTIATE_TEST_SUITE_P(Streams, BFramesFrameMode,
                         ::testing::Values(FrameCase{false, true}, FrameCase{true, true}, FrameCase{false, false},
                                           FrameCase{true, false}),
                         [](const auto& info) {
                             return std::string(info.param.hevc ? "h265" : "h264") +
                                    (info.param.presentationStamps ? "_presentation" : "_decodeorder");
                         });

struct StreamCase {
    const char* name;
    int codec;
};

class BFramesStreamMode : public ::testing::TestWithParam<StreamCase> {};

TEST_P(BFramesStreamMode, PlaysAt25AndShowsEveryPicture)
{
    const StreamCase c = GetParam();
    const std::string name = c.name;
    std::string src = name == "ffmpeg_h264_ts"   ? ffmpegTs(false)
                      : name == "ffmpeg_h265_ts" ? ffmpegTs(true)
                                                 : gstStream(name == "gst_h264_ps");
    ASSERT_FALSE(src.empty());
    auto bytes = readFile(src);
    ASSERT_GT(bytes.size(), 0u);
    TempCwd cwd;
    ASSERT_FALSE(cwd.dir().empty());
    // Recorded as it plays: Matroska for H.265, fragmented MP4 for the rest.
    const bool mkv = c.codec == VIDORA_CODEC_H265;
    const std::string rec = cwd.dir() + "/" + name + (mkv ? ".mkv" : ".mp4");
    Timeline t;
    playCaptureAt1x(t, bytes, c.codec, rec, mkv ? VIDORA_RECORD_MATROSKA : VIDORA_RECORD_MP4);
    // A demultiplexer hands on a frame when the next one starts: one more held back.
    EXPECT_GE(t.at.size(), static_cast<size_t>(kFrames - 5)) << "pictures lost";
    EXPECT_NEAR(rateOf(t), 25.0, 1.0);
    expectRisingStamps(t);
    // The demultiplexer still holds the last frame when the recording stops.
    expectPlayableRecording(rec, kFrames - 1, !mkv);
}

INSTANTIATE_TEST_SUITE_P(Streams, BFramesStreamMode,
                         ::testing::Values(StreamCase{"ffmpeg_h264_ts", VIDORA_CODEC_H264},
                                           StreamCase{"ffmpeg_h265_ts", VIDORA_CODEC_H265},
                                           StreamCase{"gst_h264_ts", VIDORA_CODEC_H264},
                                           StreamCase{"gst_h264_ps", VIDORA_CODEC_H264}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Pictures {
    std::mutex lock;
    struct Picture {
        int w, h;
        std::vector<uint8_t> bytes;
    };
    std::vector<Picture> got;
};

void VIDORA_CALLBACK keepPicture(int, uint8_t* data, int len, int w, int h, int64_t, int type, void* user)
{
    if (type != VIDORA_DATA_PICTURE || !data || len <= 0)
        return;
    auto* p = static_cast<Pictures*>(user);
    std::lock_guard<std::mutex> g(p->lock);
    p->got.push_back({w, h, std::vector<uint8_t>(data, data + len)});
}

// A B-frame stream whose size changes at each key frame (704x576, 1280x720,
// 352x288, a second each): every delivered picture is ffmpeg's decode of its
// own segment, at its own size.
TEST(BFramesSizeChange, EveryPictureIsFfmpegsAtItsOwnSize)
{
    struct Segment {
        int w, h;
        std::vector<uint8_t> ref; // ffmpeg's pictures, I420, display order
    };
    std::vector<Segment> segs;
    std::vector<uint8_t> stream;
    for (auto [w, h] : {std::pair{704, 576}, {1280, 720}, {352, 288}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        std::string es = makeStream(TEST_DATA_DIR, "bfsize_" + size + ".h264",
                                    "-f lavfi -i testsrc2=size=" + size +
                                        ":rate=25:duration=1 -pix_fmt yuv420p -c:v libx264 -profile:v high -bf 2 "
                                        "-g 25 -x264-params aud=1 -f h264");
        ASSERT_FALSE(es.empty());
        std::string ref = makeStream(TEST_DATA_DIR, "bfsize_" + size + ".yuv",
                                     "-i '" + es + "' -f rawvideo -pix_fmt yuv420p");
        ASSERT_FALSE(ref.empty());
        segs.push_back({w, h, readFile(ref)});
        auto bytes = readFile(es);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::pair<size_t, size_t>> order; // (segment, picture) of each expected picture
    for (size_t s = 0; s < segs.size(); ++s) {
        const size_t picSize = static_cast<size_t>(segs[s].w) * static_cast<size_t>(segs[s].h) * 3 / 2;
        for (size_t i = 0; i < segs[s].ref.size() / picSize; ++i)
            order.emplace_back(s, i);
    }
    auto frames = splitAnnexB(stream);
    ASSERT_EQ(frames.size(), order.size());

    Pictures pics;
    int h = openStreamEx(0, 0, 0, VIDORA_SOURCE_FRAMES);
    ASSERT_NE(h, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&keepPicture), &pics);
    playStream(h);
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(pushFrameDataEx(h, frames[i].data.data(), static_cast<int>(frames[i].data.size()),
                                  static_cast<int64_t>(i) * 3600, frames[i].key ? 0 : 1),
                  VIDORA_PUSH_QUEUED)
            << "frame " << i;
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    waitUntil([&] {
        std::lock_guard<std::mutex> g(pics.lock);
        return pics.got.size() + 3 >= order.size();
    }, 3000);
    closeStream(h);
    // Only the last segment's reorder delay stays in the decoder.
    ASSERT_GE(pics.got.size() + 3, order.size());
    ASSERT_LE(pics.got.size(), order.size());
    for (size_t k = 0; k < pics.got.size(); ++k) {
        const Segment& seg = segs[order[k].first];
        const auto& p = pics.got[k];
        ASSERT_EQ(p.w, seg.w) << "picture " << k;
        ASSERT_EQ(p.h, seg.h) << "picture " << k;
        const size_t picSize = static_cast<size_t>(seg.w) * static_cast<size_t>(seg.h) * 3 / 2;
        ASSERT_EQ(p.bytes.size(), picSize) << "picture " << k;
        ASSERT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(),
                               seg.ref.begin() + static_cast<long>(order[k].second * picSize)))
            << "picture " << k << " (" << seg.w << "x" << seg.h << ") differs from ffmpeg's";
    }
}

// Stamps that wrap during play: pushFrameData's 32 bits and a PES PTS's 33.
// The pace stays, the delivered stamps and the recording's decode times rise.
TEST(BFramesWrap, PaceAndRecordingGoOnThroughTheWrap)
{
    TempCwd cwd;
    ASSERT_FALSE(cwd.dir().empty());
    // Frame mode: presentation stamps from 2 s before 2^32 ticks.
    {
        auto frames = readTsFrames(ffmpegTs(false));
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        Timeline t;
        int h = openPlaying(t, VIDORA_SOURCE_FRAMES, VIDORA_CODEC_H264);
        std::string rec = cwd.dir() + "/wrap32.mp4";
        ASSERT_EQ(startSaveFile(h, rec.c_str(), VIDORA_RECORD_MP4, 0), 0);
        const int64_t start = (int64_t{1} << 32) - 2 * 90000;
        pushFramesAt1x(h, frames, [&](size_t, const TsFrame& f) {
            return static_cast<int>(static_cast<uint32_t>(start + f.pts90k - frames[0].pts90k));
        });
        waitForPictures(t, kFrames - 4);
        stopSaveFile(h);
        closeStream(h);
        EXPECT_GE(t.at.size(), static_cast<size_t>(kFrames - 4));
        EXPECT_NEAR(rateOf(t), 25.0, 1.0);
        expectRisingStamps(t);
        expectPlayableRecording(rec, kFrames);
    }
    // Stream mode: a TS whose PES PTS wrap at 2^33 after 1.7 s.
    {
        std::string src = makeStream(TEST_DATA_DIR, "bf4_wrap33.ts",
                                     kSrc + "-c:v libx264 -profile:v high -bf 2 -g 25 -sc_threshold 0 "
                                            "-output_ts_offset 95442 -f mpegts");
        ASSERT_FALSE(src.empty());
        auto bytes = readFile(src);
        Timeline t;
        const std::string rec = cwd.dir() + "/wrap33.mp4";
        playCaptureAt1x(t, bytes, VIDORA_CODEC_H264, rec);
        EXPECT_GE(t.at.size(), static_cast<size_t>(kFrames - 5));
        EXPECT_NEAR(rateOf(t), 25.0, 1.0);
        expectRisingStamps(t);
        expectPlayableRecording(rec, kFrames - 1);
    }
}

} // namespace
