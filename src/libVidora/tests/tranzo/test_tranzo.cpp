// The recorder writes files that an independent reader (ffprobe) accepts:
// right codec, every frame, and a duration matching the pushed time stamps.
#include "TestStreams.h"
#include "Tranzo.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace teststreams;

namespace {

// Each case pushes a generated 50-frame stream into the recorder and has ffprobe judge the
// finished file. A recording is known by a number the caller picks: OpenConvert claims it with a
// container, SetVideoInfo and SetRecordFile complete the setup, PushVideoFrame feeds it and
// CloseConvert ends it before the file is read. A second test covers refused calls and a recording
// that never gets a key frame.
const std::string kDir = TEST_DATA_DIR;

// nw=1:nk=1 strips section wrappers and key names, so the result is a bare value such as "h264" or
// "50" that can be compared or passed to atoi.
std::string probe(const std::string& file, const std::string& entries)
{
    // First line only: MPEG-TS lists the stream once more under its program.
    std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries " + entries +
                          " -of default=nw=1:nk=1 '" + file + "'");
    return out.substr(0, out.find('\n'));
}

// Containers are 0 for MP4, 1 for MPEG-TS and 2 for Matroska; codec 0 is H.264 and 3 is H.265.
struct Case {
    int container;
    int codec;
    const char* ext;
    const char* codecName;
};

class TranzoFormats : public ::testing::TestWithParam<Case> {};

TEST_P(TranzoFormats, FilePlaysWithAllFramesAndDuration)
{
    const Case c = GetParam();
    bool hevc = c.codec == 3;
    // Without B-frames decode order equals display order, so the steadily rising stamps pushed
    // below are true presentation times.
    std::string src = hevc ? makeStream(kDir, "rec_2s.hevc",
                                        "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -pix_fmt yuv420p "
                                        "-c:v libx265 -x265-params keyint=25:min-keyint=25:scenecut=0:bframes=0:"
                                        "log-level=error -f hevc")
                           : d1H264(kDir, 2, "352x288");
    ASSERT_FALSE(src.empty());
    auto frames = splitAnnexB(readFile(src), hevc);
    ASSERT_EQ(frames.size(), 50u);

    // The handle also names the output file, so it must differ per case: Matroska with H.265 gives
    // 100 + 20 + 3 = 123.
    int handle = 100 + c.container * 10 + c.codec;
    std::string out = kDir + "/rec_" + std::to_string(handle) + c.ext;
    ASSERT_EQ(OpenConvert(handle, c.container), 0);
    SetVideoInfo(handle, c.codec, 0, 0, 0);
    ASSERT_EQ(SetRecordFile(handle, out.c_str()), 0);
    // Start on a P-frame: it must be skipped, the file begins at the key frame.
    PushVideoFrame(handle, frames[1].data.data(), static_cast<int>(frames[1].data.size()), 0, 1);
    // The last of the 50 frames gets 1000 + 49 * 40 = 2960 ms; with its own 40 ms the recording
    // spans 2000 ms.
    int64_t pts = 1000;
    for (auto& f : frames) {
        PushVideoFrame(handle, f.data.data(), static_cast<int>(f.data.size()), pts, f.key ? 0 : 1);
        pts += 40;
    }
    CloseConvert(handle);

    EXPECT_EQ(probe(out, "stream=codec_name"), c.codecName);
    // 51 frames were pushed; 50 shows that the leading P-frame was left out.
    EXPECT_EQ(std::atoi(probe(out, "stream=nb_read_frames").c_str()), 50);
    double dur = std::atof(run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" +
                               out + "'").c_str());
    // The tolerance is one 40 ms frame, so a file that doesn't count the last frame's duration
    // (1.96 s) still passes.
    EXPECT_NEAR(dur, 2.0, 0.041) << out;
}

INSTANTIATE_TEST_SUITE_P(Containers, TranzoFormats,
                         ::testing::Values(Case{0, 0, ".mp4", "h264"}, Case{1, 0, ".ts", "h264"},
                                           Case{2, 0, ".mkv", "h264"}, Case{0, 3, ".mp4", "hevc"},
                                           Case{2, 3, ".mkv", "hevc"}),
                         [](const auto& info) {
                             return std::string(info.param.ext + 1) + "_" + info.param.codecName;
                         });

TEST(Tranzo, FailuresReportErrno)
{
    // Cleared first, so that a value left by an earlier call can't satisfy the check.
    errno = 0;
    EXPECT_EQ(OpenConvert(7, 3), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(OpenConvert(7, 0), 0);
    EXPECT_EQ(OpenConvert(7, 0), -1) << "one recording per handle";
    errno = 0;
    EXPECT_EQ(SetRecordFile(7, "/nonexistent-dir/x.mp4"), -1);
    EXPECT_EQ(errno, ENOENT);
    // The failed SetRecordFile did not release the handle; it still has to be closed.
    CloseConvert(7);
    CloseConvert(7); // closing twice is harmless

    // A recording that never saw a key frame leaves an empty, closed file.
    ASSERT_EQ(OpenConvert(8, 1), 0);
    std::string out = kDir + "/rec_nokey.ts";
    ASSERT_EQ(SetRecordFile(8, out.c_str()), 0);
    uint8_t junk[16] = {0, 0, 1, 0x41, 1, 2, 3};
    PushVideoFrame(8, junk, sizeof junk, 0, 1);
    // These two are flagged as key frames, so only their null data or negative length can keep
    // them out of the file.
    PushVideoFrame(8, nullptr, 10, 0, 0);
    PushVideoFrame(8, junk, -1, 0, 0);
    CloseConvert(8);
    EXPECT_EQ(fileSize(out), 0);
}

} // namespace
