// CVideoDecode_ff against ffmpeg's own decode of streams made at test time.
#include "Bastra.h"
#include "LogCapture.h"
#include "video/VideoDecode_ff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using Bytes = std::vector<unsigned char>;

std::string streamPath(const std::string& name) { return std::string(VIDEO_STREAMS) + "/" + name; }

// Splits a stream into frames with libavformat's demuxers; `pts` gets each
// frame's presentation stamp when asked for.
std::vector<Bytes> readFrames(const std::string& path, std::vector<int64_t>* pts = nullptr)
{
    std::vector<Bytes> frames;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        frames.emplace_back(pkt->data, pkt->data + pkt->size);
        if (pts) pts->push_back(pkt->pts);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return frames;
}

Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// One picture of ffmpeg's rawvideo yuv420p decode.
struct RefPicture {
    const unsigned char* y;
    int w, h;
    const unsigned char* u() const { return y + w * h; }
    const unsigned char* v() const { return u() + (w / 2) * (h / 2); }
};

// libswscale's conversion of a tightly packed 4:2:0 picture, the reference
// for formats 2 and 3 and for scale().
Bytes swsConvert(const RefPicture& p, int dstW, int dstH, AVPixelFormat fmt, int flags)
{
    Bytes out(static_cast<size_t>(av_image_get_buffer_size(fmt, dstW, dstH, 1)));
    uint8_t* dd[4];
    int ds[4];
    av_image_fill_arrays(dd, ds, out.data(), fmt, dstW, dstH, 1);
    const uint8_t* sd[4] = {p.y, p.u(), p.v(), nullptr};
    const int ss[4] = {p.w, p.w / 2, p.w / 2, 0};
    SwsContext* c = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, dstW, dstH, fmt, flags, nullptr, nullptr, nullptr);
    sws_scale(c, sd, ss, 0, p.h, dd, ds);
    sws_freeContext(c);
    return out;
}

struct StreamCase {
    const char* file;
    int type;
    int maxDelay; // pictures the codec may still hold back at the end
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.file; }

class DecodeBitExact : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecodeBitExact, EveryPictureEqualsFfmpegsDecode)
{
    const StreamCase c = GetParam();
    const auto frames = readFrames(streamPath(c.file));
    const Bytes ref = readFile(streamPath(std::string(c.file) + ".yuv"));
    const size_t picSize = 704 * 576 * 3 / 2;
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(ref.size() % picSize, 0u);
    const size_t refCount = ref.size() / picSize;

    CVideoDecode_ff dec;
    ASSERT_EQ(dec.init(c.type), 0);
    Bytes pic(picSize);
    size_t shown = 0;
    for (const auto& f : frames) {
        int got = -1;
        EXPECT_EQ(dec.decode(f.data(), static_cast<int>(f.size()), &got), static_cast<int>(f.size()));
        int w = 0, h = 0;
        dec.getVideoSize(&w, &h);
        // One size throughout: the coded size before the first picture, each
        // picture's own after it.
        EXPECT_EQ(w, 704);
        EXPECT_EQ(h, 576);
        if (!got) continue;
        ASSERT_LT(shown, refCount);
        ASSERT_EQ(dec.getPicture(pic.data(), &w, &h, VIDORA_FORMAT_YUV420), 0);
        ASSERT_EQ(w, 704);
        ASSERT_EQ(h, 576);
        ASSERT_TRUE(std::equal(pic.begin(), pic.end(), ref.begin() + static_cast<long>(shown * picSize)))
            << c.file << " picture " << shown;
        ++shown;
    }
    EXPECT_GE(shown + c.maxDelay, refCount) << c.file;
    dec.close();
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeBitExact,
                         ::testing::Values(StreamCase{"d1.h264", VIDORA_CODEC_H264, 0},
                                           StreamCase{"d1.hevc", VIDORA_CODEC_H265, 8},
                                           StreamCase{"d1.m4v", VIDORA_CODEC_MPEG4, 0},
                                           StreamCase{"d1_422.mjpeg", VIDORA_CODEC_MJPEG, 0}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Decodes the first picture of `file` into `dec`.
void decodeFirst(CVideoDecode_ff& dec, const std::string& file, int type)
{
    ASSERT_EQ(dec.init(type), 0);
    for (const auto& f : readFrames(streamPath(file))) {
        int got = 0;
        dec.decode(f.data(), static_cast<int>(f.size()), &got);
        if (got) return;
    }
    FAIL() << "no picture in " << file;
}

TEST(DecodeFormats, ConvertedPicturesMatchLibswscaleOfFfmpegsPicture)
{
    CVideoDecode_ff dec;
    decodeFirst(dec, "d1.h264", VIDORA_CODEC_H264);
    const Bytes ref = readFile(streamPath("d1.h264.yuv"));
    const RefPicture rp{ref.data(), 704, 576};
    int w = 0, h = 0;

    Bytes bgr0(704 * 576 * 4);
    dec.getPicture(bgr0.data(), &w, &h, VIDORA_FORMAT_BGR32);
    EXPECT_EQ(bgr0, swsConvert(rp, 704, 576, AV_PIX_FMT_BGR0, 0));

    // Format 3 is the same conversion with the rows in bottom-up order.
    Bytes bgr24(704 * 576 * 3);
    dec.getPicture(bgr24.data(), &w, &h, VIDORA_FORMAT_BGR24);
    const Bytes topDown = swsConvert(rp, 704, 576, AV_PIX_FMT_BGR24, 0);
    const size_t row = 704 * 3;
    for (int r = 0; r < 576; ++r)
        ASSERT_TRUE(std::equal(bgr24.begin() + static_cast<long>(r * row), bgr24.begin() + static_cast<long>((r + 1) * row),
                               topDown.begin() + static_cast<long>((575 - r) * row)))
            << "row " << r;

    // Any other format: 4:2:0 again, through the scaler.
    Bytes viaScaler(704 * 576 * 3 / 2);
    dec.getPicture(viaScaler.data(), &w, &h, 5);
    EXPECT_TRUE(std::equal(viaScaler.begin(), viaScaler.end(), ref.begin()));
    dec.close();
}

TEST(DecodeFormats, ScaleFullHdToD1)
{
    CVideoDecode_ff dec;
    decodeFirst(dec, "hd.h264", VIDORA_CODEC_H264);
    int w = 0, h = 0;
    dec.getVideoSize(&w, &h);
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(h, 1080);
    const Bytes ref = readFile(streamPath("hd.h264.yuv"));
    const RefPicture rp{ref.data(), 1920, 1080};
    const int bicubic = SWS_BICUBIC;

    Bytes yuv(704 * 576 * 3 / 2);
    EXPECT_EQ(dec.scale(yuv.data(), 1920, 1080, 704, 576, VIDORA_FORMAT_YUV420, bicubic), 0);
    EXPECT_EQ(yuv, swsConvert(rp, 704, 576, AV_PIX_FMT_YUV420P, bicubic));

    Bytes bgr(704 * 576 * 4);
    EXPECT_EQ(dec.scale(bgr.data(), 1920, 1080, 704, 576, VIDORA_FORMAT_BGR32, SWS_AREA), 0);
    EXPECT_EQ(bgr, swsConvert(rp, 704, 576, AV_PIX_FMT_BGR0, SWS_AREA));

    // A source larger than the decoded picture is refused, nothing written.
    Bytes untouched(704 * 576 * 3 / 2, 0x5a);
    EXPECT_EQ(dec.scale(untouched.data(), 3840, 2160, 704, 576, VIDORA_FORMAT_YUV420, bicubic), 0);
    EXPECT_EQ(untouched, Bytes(untouched.size(), 0x5a));
    dec.close();
}

// Odd sizes: libswscale makes (w + 1) / 2 x (h + 1) / 2 chroma, the packed
// layout holds w / 2 x h / 2, and a buffer of w * h * 3 / 2 bytes must do.
TEST(DecodeFormats, OddSizedYuvStaysInsideThePackedLayout)
{
    CVideoDecode_ff dec;
    decodeFirst(dec, "hd.h264", VIDORA_CODEC_H264);
    const Bytes ref = readFile(streamPath("hd.h264.yuv"));
    const RefPicture rp{ref.data(), 1920, 1080};
    const int sizes[][2] = {{175, 143}, {176, 143}, {175, 144}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1], cw = w / 2, ch = h / 2;
        const Bytes full = swsConvert(rp, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC);
        const int fcw = (w + 1) / 2;
        const size_t packed = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
        const size_t fullU = static_cast<size_t>(w) * h, fullV = fullU + static_cast<size_t>(fcw) * ((h + 1) / 2);
        for (int format : {static_cast<int>(VIDORA_FORMAT_YUV420), 5}) {
            Bytes out(static_cast<size_t>(w) * h * 3 / 2 + 64, 0x5a);
            EXPECT_EQ(dec.scale(out.data(), 1920, 1080, w, h, format, SWS_BICUBIC), 0);
            for (size_t i = packed; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0x5a) << w << "x" << h << " format " << format << " wrote byte " << i;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + w * h, full.begin())) << w << "x" << h;
            for (int r = 0; r < ch; ++r)
                for (int c = 0; c < cw; ++c) {
                    ASSERT_EQ(out[fullU + r * cw + c], full[fullU + r * fcw + c]) << w << "x" << h << " U";
                    ASSERT_EQ(out[fullU + cw * ch + r * cw + c], full[fullV + r * fcw + c]) << w << "x" << h << " V";
                }
        }
    }
    dec.close();
}

// Each segment of sizes.h264 (B-frames, an IDR with a new SPS every second)
// against ffmpeg's decode of that segment alone.
TEST(DecodeBFrames, SizeChangeGivesEveryPictureAtItsOwnSize)
{
    struct Segment {
        int w, h;
        Bytes ref;
    };
    std::vector<Segment> segs;
    std::vector<std::pair<size_t, size_t>> order; // (segment, picture) of each expected picture
    for (auto [w, h] : {std::pair{704, 576}, {1280, 720}, {352, 288}}) {
        const std::string name = "size_" + std::to_string(w) + "x" + std::to_string(h) + ".h264.yuv";
        segs.push_back({w, h, readFile(streamPath(name))});
        const size_t picSize = static_cast<size_t>(w) * h * 3 / 2;
        ASSERT_GT(segs.back().ref.size(), 0u) << name;
        for (size_t i = 0; i < segs.back().ref.size() / picSize; ++i) order.emplace_back(segs.size() - 1, i);
    }
    CVideoDecode_ff dec;
    ASSERT_EQ(dec.init(VIDORA_CODEC_H264), 0);
    Bytes pic(1280 * 720 * 3 / 2);
    size_t shown = 0;
    auto check = [&] {
        int w = 0, h = 0;
        dec.getVideoSize(&w, &h);
        ASSERT_LT(shown, order.size());
        const Segment& seg = segs[order[shown].first];
        ASSERT_EQ(w, seg.w) << "picture " << shown;
        ASSERT_EQ(h, seg.h) << "picture " << shown;
        const size_t picSize = static_cast<size_t>(w) * h * 3 / 2;
        dec.getPicture(pic.data(), &w, &h, VIDORA_FORMAT_YUV420);
        ASSERT_TRUE(std::equal(pic.begin(), pic.begin() + static_cast<long>(picSize),
                               seg.ref.begin() + static_cast<long>(order[shown].second * picSize)))
            << "picture " << shown << " (" << seg.w << "x" << seg.h << ")";
        ++shown;
    };
    for (const auto& f : readFrames(streamPath("sizes.h264"))) {
        int got = 0;
        dec.decode(f.data(), static_cast<int>(f.size()), &got);
        if (!got) continue;
        check();
        while (dec.nextPicture()) check();
        if (HasFatalFailure()) return;
    }
    // Only the last segment's reorder delay stays in the codec.
    EXPECT_GE(shown + 3, order.size());
    dec.close();
}

// Frames fed in decode order with their presentation stamps: the pictures
// come out in display order, each with the stamp of its own frame.
TEST(DecodeBFrames, EachPictureCarriesTheStampOfItsOwnFrame)
{
    std::vector<int64_t> pts;
    const auto frames = readFrames(streamPath("bf.ts"), &pts);
    ASSERT_EQ(frames.size(), pts.size());
    ASSERT_FALSE(std::is_sorted(pts.begin(), pts.end())) << "the stream has no B-frames";
    std::vector<int64_t> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    CVideoDecode_ff dec;
    ASSERT_EQ(dec.init(VIDORA_CODEC_H264), 0);
    std::vector<int64_t> seen;
    for (size_t i = 0; i < frames.size(); ++i) {
        int got = 0;
        dec.decode(frames[i].data(), static_cast<int>(frames[i].size()), &got, pts[i]);
        if (!got) continue;
        seen.push_back(dec.pictureTimestamp());
        while (dec.nextPicture()) seen.push_back(dec.pictureTimestamp());
    }
    ASSERT_GE(seen.size() + 3, sorted.size());
    sorted.resize(seen.size());
    EXPECT_EQ(seen, sorted);
    // Without stamps the pictures carry none.
    CVideoDecode_ff bare;
    ASSERT_EQ(bare.init(VIDORA_CODEC_H264), 0);
    for (const auto& f : frames) {
        int got = 0;
        bare.decode(f.data(), static_cast<int>(f.size()), &got);
        if (got) {
            EXPECT_EQ(bare.pictureTimestamp(), CIVideoDecode::kNoTimestamp);
            break;
        }
    }
    dec.close();
    bare.close();
}

TEST(DecodeLifecycle, InitCloseAndBadInput)
{
    LogCapture log;
    CVideoDecode_ff dec;
    dec.close(); // never opened: nothing happens
    int got = 7;
    const unsigned char junk[] = {0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_LT(dec.decode(junk, sizeof junk, &got), 0) << "decode on a closed decoder";
    EXPECT_EQ(got, 0);

    // Unknown video types open H.264.
    ASSERT_EQ(dec.init(7), 0);
    EXPECT_EQ(dec.init(0), -1);
    ASSERT_TRUE(log.bound());
    const auto lines = log.drain();
    EXPECT_EQ(LogCapture::count(lines, "@@@@@@ avcodec_find_decoder: 27 eVideoType:7"), 1);
    EXPECT_EQ(LogCapture::count(lines, "@@@@@@ m_isDecodeInit is inited! "), 1);
    const auto frames = readFrames(streamPath("d1.h264"));
    EXPECT_EQ(dec.decode(frames[0].data(), static_cast<int>(frames[0].size()), &got), static_cast<int>(frames[0].size()));
    EXPECT_EQ(got, 1);

    // Garbage and empty input never crash and give no picture.
    Bytes noise(5000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 7919u >> 3);
    dec.decode(noise.data(), static_cast<int>(noise.size()), &got);
    EXPECT_EQ(got, 0);
    EXPECT_LT(dec.decode(noise.data(), 0, &got), 0);
    EXPECT_EQ(got, 0);
    dec.close();

    // Open again after close, as a channel does when the codec changes.
    ASSERT_EQ(dec.init(VIDORA_CODEC_MJPEG), 0);
    const auto jpegs = readFrames(streamPath("d1_422.mjpeg"));
    dec.decode(jpegs[0].data(), static_cast<int>(jpegs[0].size()), &got);
    EXPECT_EQ(got, 1);
    dec.close();
}

TEST(DecodeLifecycle, NoPictureYetStillReportsTheCodedSize)
{
    // H.265 with B-frames holds its first pictures back.
    CVideoDecode_ff dec;
    ASSERT_EQ(dec.init(VIDORA_CODEC_H265), 0);
    const auto frames = readFrames(streamPath("d1.hevc"));
    int got = 1;
    dec.decode(frames[0].data(), static_cast<int>(frames[0].size()), &got);
    EXPECT_EQ(got, 0);
    int w = 0, h = 0;
    dec.getVideoSize(&w, &h);
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 576);
    // Nothing decoded yet: getPicture reports the size and writes nothing.
    Bytes pic(704 * 576 * 3 / 2, 0x33);
    EXPECT_EQ(dec.getPicture(pic.data(), &w, &h, VIDORA_FORMAT_YUV420), 0);
    EXPECT_EQ(pic, Bytes(pic.size(), 0x33));
    dec.close();
}

// Every picture of a stream, in order, packed, decoded with `threads`
// (CVideoDecode_ff::setThreads); *used gets the threads the codec ran on.
// Frames are stamped stampStepMs apart (0: no stamps); *stamps gets each
// picture's stamp.
std::vector<Bytes> decodeAll(const std::vector<Bytes>& frames, int threads, int* used, bool* slices = nullptr,
                             int codec = VIDORA_CODEC_H264, int stampStepMs = 0,
                             std::vector<int64_t>* stamps = nullptr)
{
    CVideoDecode_ff dec;
    dec.setThreads(threads);
    std::vector<Bytes> pics;
    if (dec.init(codec) != 0) return pics;
    auto take = [&] {
        int w = 0, h = 0;
        dec.getVideoSize(&w, &h);
        Bytes p(static_cast<size_t>(w) * h * 3 / 2);
        dec.getPicture(p.data(), &w, &h, VIDORA_FORMAT_YUV420);
        pics.push_back(std::move(p));
        if (stamps) stamps->push_back(dec.pictureTimestamp());
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        int got = 0;
        if (stampStepMs)
            dec.decode(frames[i].data(), static_cast<int>(frames[i].size()), &got,
                       static_cast<int64_t>(i) * stampStepMs);
        else
            dec.decode(frames[i].data(), static_cast<int>(frames[i].size()), &got);
        if (!got) continue;
        take();
        while (dec.nextPicture()) take();
    }
    if (dec.drain()) {
        take();
        while (dec.nextPicture()) take();
    }
    *used = dec.threads();
    if (slices) *slices = dec.sliceThreads();
    dec.close();
    return pics;
}

// 2560 x 1440 streams of 20 frames, an IDR frame every 10 (closed GOPs, as
// cameras send): H.264, and H.265 with and without wavefronts.
bool makeQhdStreams()
{
    auto make = [](const char* name, const std::string& codec) {
        const std::string path = streamPath(name);
        if (!readFile(path).empty()) return true;
        // Tests of this file run in parallel processes: each writes a file of
        // its own and renames it into place, so none reads a half-written one.
        const std::string tmp = path + ".tmp" + std::to_string(getpid());
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                "testsrc2=size=2560x1440:rate=25:duration=0.8 -pix_fmt yuv420p " + codec + " '" +
                                tmp + "' && mv -f '" + tmp + "' '" + path + "'";
        return std::system(cmd.c_str()) == 0;
    };
    return make("qhd20.h264", "-c:v libx264 -preset ultrafast -g 10 -f h264") &&
           make("qhd20i_wpp.hevc",
                "-c:v libx265 -preset ultrafast -x265-params keyint=10:no-open-gop=1:log-level=error -f hevc") &&
           make("qhd20i_nowpp.hevc",
                "-c:v libx265 -preset ultrafast -x265-params keyint=10:no-open-gop=1:wpp=0:log-level=error -f hevc");
}

// Explicit settings: exactly that many threads, the same pictures as one.
TEST(DecodeThreads, ExplicitSettingsGiveTheSamePictures)
{
    ASSERT_TRUE(makeQhdStreams());
    struct Row {
        const char* stream;
        int codec;
        int setting;
    };
    for (const Row& r : {Row{"d1.h264", VIDORA_CODEC_H264, 3}, Row{"qhd20.h264", VIDORA_CODEC_H264, 1},
                         Row{"qhd20i_wpp.hevc", VIDORA_CODEC_H265, 2}}) {
        const auto frames = readFrames(streamPath(r.stream));
        ASSERT_FALSE(frames.empty()) << r.stream;
        int one = 0, used = 0;
        bool slices = true;
        const auto ref = decodeAll(frames, 1, &one, nullptr, r.codec);
        const auto pics = decodeAll(frames, r.setting, &used, &slices, r.codec);
        EXPECT_EQ(used, r.setting) << r.stream;
        EXPECT_FALSE(slices) << r.stream;
        EXPECT_EQ(ref.size(), frames.size()) << r.stream;
        ASSERT_EQ(pics.size(), ref.size()) << r.stream;
        for (size_t i = 0; i < pics.size(); ++i)
            EXPECT_TRUE(pics[i] == ref[i]) << r.stream << " DecodeThreads " << r.setting << " picture " << i;
    }
}

// Automatic threads: one up to 1920 x 1088 whatever it costs; above, one
// while its CPU time per frame is within 3/4 of the stamps' frame interval,
// else threads on every core from the next IDR frame: slice threads for
// H.265 in wavefronts, frame threads for the rest. Stamps 1 ms apart make
// any picture too slow for one thread. Every case gives the same pictures,
// in the same order, as one thread (none lost at the switch), each with the
// stamp of its own frame: the H.265 streams have B-frames, so the pictures
// the codec holds at the switch come out of the IDR frame that starts it.
TEST(DecodeThreads, AutomaticTakesThreadsOnlyWhereOneCannotKeepUp)
{
    ASSERT_TRUE(makeQhdStreams());
    const int cores = std::clamp(CORE::Thread::usableCores(), 1, 16);
    struct Row {
        const char* stream;
        int codec;
        int stampStepMs;
        int threads;
        bool slices;
    };
    const int h264 = VIDORA_CODEC_H264, h265 = VIDORA_CODEC_H265;
    // Stamps 500 ms apart leave one thread room enough under a sanitizer or load.
    for (const Row& r : {Row{"hd.h264", h264, 1, 1, false}, Row{"qhd20.h264", h264, 500, 1, false},
                         Row{"qhd20i_wpp.hevc", h265, 500, 1, false}, Row{"qhd20.h264", h264, 1, cores, false},
                         Row{"qhd20i_wpp.hevc", h265, 1, cores, cores > 1},
                         Row{"qhd20i_nowpp.hevc", h265, 1, cores, false}}) {
        const auto frames = readFrames(streamPath(r.stream));
        ASSERT_FALSE(frames.empty()) << r.stream;
        int one = 0;
        std::vector<int64_t> refStamps;
        const auto ref = decodeAll(frames, 1, &one, nullptr, r.codec, r.stampStepMs, &refStamps);
        ASSERT_EQ(ref.size(), frames.size()) << r.stream;

        int used = 0;
        bool slices = false;
        std::vector<int64_t> stamps;
        const auto pics = decodeAll(frames, 0, &used, &slices, r.codec, r.stampStepMs, &stamps);
        const std::string what = std::string(r.stream) + ", stamps " + std::to_string(r.stampStepMs) + " ms apart";
        EXPECT_EQ(used, r.threads) << what;
        EXPECT_EQ(slices, r.slices) << what;
        ASSERT_EQ(pics.size(), ref.size()) << what;
        for (size_t i = 0; i < pics.size(); ++i)
            EXPECT_TRUE(pics[i] == ref[i]) << what << ": picture " << i;
        EXPECT_EQ(stamps, refStamps) << what;
        // Every frame's stamp once: no picture lost, none given twice.
        std::sort(stamps.begin(), stamps.end());
        for (size_t i = 0; i < stamps.size(); ++i)
            EXPECT_EQ(stamps[i], static_cast<int64_t>(i) * r.stampStepMs) << what << ": picture " << i;
    }
}

// Automatic threads count the cores the process may run on, not the
// machine's: a decoder narrowed to two cores (taskset, a container's cpuset)
// opens two threads, where counting the machine's would put one on every
// core the machine has onto those two.
TEST(DecodeThreads, AutomaticCountsOnlyTheCoresItMayRunOn)
{
    ASSERT_TRUE(makeQhdStreams());
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 3)
        GTEST_SKIP() << "needs 3 cores or more to narrow to 2";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++n;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0); // this thread, and those it starts
    EXPECT_EQ(CORE::Thread::usableCores(), 2);
    const auto frames = readFrames(streamPath("qhd20.h264"));
    int used = 0;
    const auto pics = decodeAll(frames, 0, &used, nullptr, VIDORA_CODEC_H264, 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(pics.size(), frames.size());
    EXPECT_EQ(CORE::Thread::usableCores(), CPU_COUNT(&all));
}

// The frame interval the automatic mode judges one thread against, from the
// latest stamps: stamps that rise, presentation stamps of B-frames in decode
// order (x265's pyramid: each P frame four frames ahead, its B-frames after
// it), jitter, a jump, and none to go by.
TEST(DecodeThreads, FrameIntervalFromStampsInAnyOrder)
{
    std::vector<int64_t> pyramid{0};
    for (int64_t g = 0; pyramid.size() < 100; g += 4)
        for (int64_t k : {4, 2, 1, 3}) pyramid.push_back((g + k) * 40);
    auto run = [](int n, auto stampOf) {
        std::vector<int64_t> v;
        for (int i = 0; i < n; ++i) v.push_back(stampOf(i));
        return v;
    };
    const int jitter[] = {0, 15, -20, 5, 20, -10, 10, -5};
    struct Row {
        const char* what;
        std::vector<int64_t> stamps;
        double ms, tolerance;
    };
    std::vector<Row> rows = {
        {"rising, 25 fps", run(32, [](int i) { return int64_t{i} * 40; }), 40, 0},
        {"rising, 30 fps", run(32, [](int i) { return int64_t{i} * 1000 / 30; }), 33.3, 0.1},
        {"jitter of 20 ms", run(32, [&](int i) { return int64_t{i} * 40 + 1000 + jitter[i % 8]; }), 40, 2},
        {"a jump", run(32, [](int i) { return i < 16 ? int64_t{i} * 40 : 3600000 + int64_t{i} * 40; }), 40, 0},
        {"one stamp", {5000}, 40, 0},
        {"all the same", run(32, [](int) { return int64_t{7}; }), 40, 0},
    };
    // The run the decoder keeps may start anywhere in the pattern.
    for (size_t start = 0; start < 12; ++start)
        rows.push_back({"B-frames", std::vector<int64_t>(pyramid.begin() + static_cast<long>(start),
                                                         pyramid.begin() + static_cast<long>(start) + 32),
                        43, 3});
    for (const Row& r : rows)
        EXPECT_NEAR(CVideoDecode_ff::frameIntervalMs(r.stamps.data(), static_cast<int>(r.stamps.size())), r.ms,
                    r.tolerance)
            << r.what;
    EXPECT_EQ(CVideoDecode_ff::frameIntervalMs(nullptr, 0), 40);
}

// The wavefront flag is read from the picture parameter set whatever comes
// before it in the frame; streams without one, cut short or of another codec
// say no.
TEST(DecodeThreads, WavefrontsReadFromTheParameterSet)
{
    ASSERT_TRUE(makeQhdStreams());
    struct Row {
        const char* stream;
        bool wpp;
    };
    for (const Row& r : {Row{"qhd20i_wpp.hevc", true}, Row{"qhd20i_nowpp.hevc", false}, Row{"d1.h264", false}}) {
        const auto frames = readFrames(streamPath(r.stream));
        ASSERT_FALSE(frames.empty()) << r.stream;
        EXPECT_EQ(CVideoDecode_ff::hevcWavefronts(frames[0].data(), static_cast<int>(frames[0].size())), r.wpp)
            << r.stream;
        // Every cut of the key frame's head reads no further than given.
        for (int len = 0; len < 120 && len <= static_cast<int>(frames[0].size()); ++len) {
            const Bytes cut(frames[0].begin(), frames[0].begin() + len);
            const bool got = CVideoDecode_ff::hevcWavefronts(cut.data(), len);
            EXPECT_TRUE(!got || r.wpp) << r.stream << " cut at " << len;
        }
    }
    EXPECT_FALSE(CVideoDecode_ff::hevcWavefronts(nullptr, 100));
}

} // namespace
