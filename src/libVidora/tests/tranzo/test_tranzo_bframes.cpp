// Recordings of B-frame streams: presentation times as given, decode times
// that rise, every frame and the right duration, as ffprobe reads them.
#include "TestStreams.h"
#include "Tranzo.h"
#include "TsPackets.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

using namespace teststreams;

namespace {

// Streams with B-frames are read from MPEG-TS in decode order, pushed with their presentation
// times, and the recorded packets are compared one by one with the frames that went in. Decode
// times are either handed over too or withheld with TRANZO_NO_TIMESTAMP, and the same checks apply
// to both. The packet comparison relies on the recorder keeping the push order, so packet i
// belongs to frame i.
const std::string kDir = TEST_DATA_DIR;

struct Packet {
    double pts, dts;
};

// Packets of the file's video stream in file order, as ffprobe reads them.
std::vector<Packet> probePackets(const std::string& file)
{
    // csv=p=0 leaves out the section name, so each line reads "pts,dts" in seconds.
    std::istringstream in(run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time "
                              "-of csv=p=0 '" + file + "'"));
    std::vector<Packet> out;
    std::string line;
    while (std::getline(in, line)) {
        // Matroska keeps presentation times only: its dts may read N/A.
        Packet p{0, std::nan("")};
        // "0.080,N/A" converts one field: pts is set and dts stays NaN. A blank line converts none
        // and is dropped.
        if (std::sscanf(line.c_str(), "%lf,%lf", &p.pts, &p.dts) >= 1)
            out.push_back(p);
    }
    return out;
}

// MPEG-TS is used because it stores PTS and DTS with the frames, which a raw elementary stream
// does not. Two seconds at 25 fps give 50 frames, with a key frame every 25.
std::string bframeStream(bool hevc)
{
    const std::string src = "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -pix_fmt yuv420p ";
    return hevc ? makeStream(kDir, "bf_hevc.ts",
                             src + "-c:v libx265 -x265-params keyint=25:min-keyint=25:scenecut=0:bframes=3:"
                                   "log-level=error -f mpegts")
                : makeStream(kDir, "bf_h264.ts",
                             src + "-c:v libx264 -profile:v high -bf 2 -g 25 -sc_threshold 0 -f mpegts");
}

struct Case {
    int container;
    bool hevc;
    bool withDts; // stream mode: the PES DTS is handed over
    const char* ext;
};

class TranzoBFrames : public ::testing::TestWithParam<Case> {};

TEST_P(TranzoBFrames, PresentationAsGivenDecodeTimesRise)
{
    const Case c = GetParam();
    std::string src = bframeStream(c.hevc);
    ASSERT_FALSE(src.empty());
    auto frames = readTsFrames(src);
    ASSERT_EQ(frames.size(), 50u);
    // The frames are in decode order, so stamps that already rise would mean nothing is reordered
    // and the test would prove nothing.
    ASSERT_FALSE(std::is_sorted(frames.begin(), frames.end(),
                                [](const TsFrame& a, const TsFrame& b) { return a.ptsMs < b.ptsMs; }))
        << "no B-frames in " << src;

    // Each case gets its own handle and file: Matroska, H.265 with DTS gives 300 + 20 + 1 + 2 =
    // 323.
    int handle = 300 + c.container * 10 + (c.hevc ? 1 : 0) + (c.withDts ? 2 : 0);
    std::string out = kDir + "/bf_" + std::to_string(handle) + c.ext;
    ASSERT_EQ(OpenConvert(handle, c.container), 0);
    SetVideoInfo(handle, c.hevc ? 3 : 0, 0, 0, 0);
    ASSERT_EQ(SetRecordFile(handle, out.c_str()), 0);
    // Without a DTS the recorder has only the push order and the presentation times from which to
    // produce rising decode times.
    for (auto& f : frames)
        ASSERT_EQ(PushVideoFrameEx(handle, f.data.data(), static_cast<int>(f.data.size()), f.ptsMs,
                                   c.withDts ? f.dtsMs : TRANZO_NO_TIMESTAMP, f.key ? 0 : 1),
                  0);
    int64_t bytes = 0, count = 0;
    ASSERT_EQ(CloseConvertEx(handle, &bytes, &count), 0);
    EXPECT_EQ(count, 50);
    EXPECT_GT(bytes, 0);

    auto pkts = probePackets(out);
    ASSERT_EQ(pkts.size(), 50u) << out;
    // A NaN dts fails every ordered comparison, so the decode time checks must be left out for
    // Matroska.
    const bool hasDts = c.container != 2;
    for (size_t i = 1; hasDts && i < pkts.size(); ++i)
        ASSERT_GT(pkts[i].dts, pkts[i - 1].dts) << out << " packet " << i;
    // Presentation times keep their distances from the first frame's.
    for (size_t i = 0; i < pkts.size(); ++i) {
        if (hasDts) {
            EXPECT_LE(pkts[i].dts, pkts[i].pts + 1e-6) << out << " packet " << i;
        }
        // Only distances are compared, so a container may start its clock at another value than
        // the source. 1.5 ms leaves room for rounding to whole milliseconds.
        EXPECT_NEAR(pkts[i].pts - pkts[0].pts, (frames[i].ptsMs - frames[0].ptsMs) / 1000.0, 0.0015)
            << out << " packet " << i;
    }
    // Display order: one picture every 40 ms.
    std::vector<double> shown;
    for (auto& p : pkts)
        shown.push_back(p.pts);
    std::sort(shown.begin(), shown.end());
    // A picture stamped twice would show as a gap of 0 and a missing one as 0.080.
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_NEAR(shown[i] - shown[i - 1], 0.040, 0.0015) << out;
    // The packet count above doesn't show that the pictures decode; -count_frames runs the decoder
    // and counts what comes out.
    EXPECT_EQ(std::atoi(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of default=nw=1:nk=1 '" + out + "'").c_str()),
              50)
        << out;
    double dur = std::atof(
        run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + out + "'").c_str());
    // 0.13 s leaves room for three frames of 40 ms (0.12 s), wider than a stream without
    // reordering would need.
    EXPECT_NEAR(dur, 2.0, 0.13) << out;
}

// Each container runs both with and without handed-over decode times.
INSTANTIATE_TEST_SUITE_P(Containers, TranzoBFrames,
                         ::testing::Values(Case{0, false, false, ".mp4"}, Case{0, true, false, ".mp4"},
                                           Case{2, false, false, ".mkv"}, Case{2, true, false, ".mkv"},
                                           Case{1, false, false, ".ts"}, Case{0, false, true, ".mp4"},
                                           Case{1, true, true, ".ts"}, Case{2, true, true, ".mkv"}),
                         [](const auto& info) {
                             const Case& c = info.param;
                             // Test names must be unique and can't contain the dot, which ext + 1
                             // skips. MP4 with H.264 appears twice, so the last part tells
                             // mp4_h264_frames from mp4_h264_dts.
                             return std::string(c.ext + 1) + (c.hevc ? "_hevc" : "_h264") +
                                    (c.withDts ? "_dts" : "_frames");
                         });

} // namespace
