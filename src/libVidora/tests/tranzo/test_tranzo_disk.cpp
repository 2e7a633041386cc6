// Recordings onto a disk that fills up: the write error ends the recording
// and is reported, and what stays on disk plays (or nothing stays).
// Needs root for the small tmpfs; skipped otherwise.
#include "SmallDisk.h"
#include "TestStreams.h"
#include "Tranzo.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace teststreams;

namespace {

// A small tmpfs is filled until a chosen number of bytes is left, then a longer stream is recorded
// onto it until a push fails. The same ENOSPC must then come from the push, from GetRecordState
// and from CloseConvertEx. After the close, the file is either absent or exactly as long as
// reported, and ffmpeg must decode it without a message.
const std::string kDir = TEST_DATA_DIR;

struct Case {
    int container;
    const char* ext;
    long freeBytes;
};

class TranzoFullDisk : public ::testing::TestWithParam<Case> {};

TEST_P(TranzoFullDisk, WriteErrorEndsTheRecordingAndLeavesAPlayableFileOrNone)
{
    const Case c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    std::string src = d1H264(kDir, 4);
    ASSERT_FALSE(src.empty());
    auto frames = splitAnnexB(readFile(src));
    ASSERT_EQ(frames.size(), 100u);
    long total = 0;
    for (auto& f : frames)
        total += static_cast<long>(f.data.size());

    SmallDisk disk(kDir + "/small_rec_" + std::to_string(c.container) + "_" + std::to_string(c.freeBytes), 1024);
    ASSERT_TRUE(disk.mounted());
    // The 64 KiB on top keep the stream clearly larger than the space: for 300 KiB free it must
    // exceed 307200 + 65536 = 372736 bytes.
    ASSERT_GT(total, c.freeBytes + 65536) << "the stream must not fit";
    ASSERT_TRUE(disk.leaveFree(c.freeBytes));
    std::string out = disk.dir() + "/rec" + c.ext;
    // Both cases of a container use the same handle in turn, so the failing close below must still
    // release it.
    int handle = 500 + c.container;
    ASSERT_EQ(OpenConvert(handle, c.container), 0);
    SetVideoInfo(handle, 0, 0, 0, 0);
    // Opening has to succeed even with 0 bytes free; the error is expected from a push.
    ASSERT_EQ(SetRecordFile(handle, out.c_str()), 0);
    int failedAt = -1, err = 0;
    for (size_t i = 0; i < frames.size() && failedAt < 0; ++i) {
        // Cleared before each push and saved right after a failure, before another call can
        // overwrite it.
        errno = 0;
        if (PushVideoFrameEx(handle, frames[i].data.data(), static_cast<int>(frames[i].data.size()),
                             1000 + 40 * static_cast<int64_t>(i), TRANZO_NO_TIMESTAMP, frames[i].key ? 0 : 1) != 0) {
            failedAt = static_cast<int>(i);
            err = errno;
        }
    }
    ASSERT_GE(failedAt, 0) << "a full disk went unnoticed";
    EXPECT_EQ(err, ENOSPC);
    int64_t bytes = -1, count = -1;
    int state = 0;
    // The handle stays open after the write error and can still be queried; state carries the
    // errno value.
    ASSERT_EQ(GetRecordState(handle, &bytes, &count, &state), 0);
    EXPECT_EQ(state, ENOSPC);
    errno = 0;
    EXPECT_EQ(CloseConvertEx(handle, &bytes, &count), -1);
    EXPECT_EQ(errno, ENOSPC);

    long size = fileSize(out);
    // A negative size means that there is no file.
    if (size < 0) {
        EXPECT_EQ(bytes, 0);
        return; // nothing playable reached the disk: no file
    }
    EXPECT_EQ(size, bytes);
    EXPECT_GT(size, 0) << "an empty file is left";
    // What is there plays without a single decode or demux error.
    std::string errors = run("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1");
    EXPECT_EQ(errors, "") << out;
    int read = std::atoi(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=nb_read_frames -of default=nw=1:nk=1 '" + out + "'").c_str());
    EXPECT_GT(read, 0) << out;
    // Frames 0 to failedAt - 1 were accepted: a failure at index 40 allows at most 40 frames.
    // Fewer are fine.
    EXPECT_LE(read, failedAt) << out;
}

// 300 KiB lets the recording begin before the disk fills; 0 leaves no room from the start.
INSTANTIATE_TEST_SUITE_P(Containers, TranzoFullDisk,
                         ::testing::Values(Case{0, ".mp4", 300 * 1024}, Case{1, ".ts", 300 * 1024},
                                           Case{2, ".mkv", 300 * 1024}, Case{0, ".mp4", 0},
                                           Case{1, ".ts", 0}, Case{2, ".mkv", 0}),
                         [](const auto& info) {
                             return std::string(info.param.ext + 1) + "_free" +
                                    std::to_string(info.param.freeBytes / 1024) + "k";
                         });

} // namespace
