// Snapshots and recordings through the exports.
#include "HostFixture.h"

#include <cerrno>
#include <thread>

using namespace teststreams;

namespace {

// Five pictures are shown and the channel is paused before the first request. The rows then run
// one at a time: each asks for a snapshot, waits for its callback and only then reads the file, so
// a file is never opened before its snapshot is reported.
TEST(Exports, SnapshotsByPathAndWhilePaused)
{
    TempCwd cwd;
    Seen seen;
    int h = openStream(0, 1, 0); // mode 1: 704 x 576
    initVideoDecode(h, 0);
    setParameter(h, PLAY_PICCALLBACK_COMM, reinterpret_cast<intptr_t>(&onSnapshot), &seen);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    const auto& frames = cifFrames();
    for (int i = 0; i < 5; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    // Pausing earlier could leave no shown picture, or an older one, for the snapshots to come
    // from.
    ASSERT_TRUE(waitUntil([&] { return seen.pictures.load() == 5; }));
    pauseStream(h); // snapshots now come from the last shown picture at once

    struct Row {
        std::string path;
        std::string file;
        bool jpeg;
    };
    // 200 characters with no extension: the request still returns 0, but the picture lands in
    // pic.bmp in the current folder.
    std::string longPath(200, 'a');
    // The name decides the format, though not by its last extension: b.JPG.bmp holds JPEG data,
    // while c.png holds BMP data. That is why each row states the expected kind and the check
    // reads the first bytes.
    for (const Row& r : {Row{"a.jpg", "a.jpg", true}, Row{"b.JPG.bmp", "b.JPG.bmp", true},
                         Row{"c.png", "c.png", false}, Row{"d.bmp", "d.bmp", false},
                         Row{longPath, "pic.bmp", false}}) {
        // Taken before the request, so a callback that arrives before picture() returns is still
        // counted.
        int before = seen.snapshots.load();
        EXPECT_EQ(picture(h, r.path.c_str()), 0);
        ASSERT_TRUE(waitUntil([&] { return seen.snapshots.load() == before + 1; })) << r.file;
        auto bytes = readFile(r.file);
        ASSERT_GE(bytes.size(), 2u) << r.file;
        if (r.jpeg) {
            // FF D8 is the marker that opens a JPEG file.
            EXPECT_EQ(bytes[0], 0xFF);
            EXPECT_EQ(bytes[1], 0xD8);
        } else {
            EXPECT_EQ(bytes[0], 'B');
            EXPECT_EQ(bytes[1], 'M');
            EXPECT_EQ(bytes.size(), 1216566u) << "54 + 704 x 576 x 3";
        }
    }
    // The last row used the long path, so the callback must have reported the substitute name and
    // not the 200 characters that were asked for.
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_EQ(seen.snapPath, "pic.bmp");
    closeStream(h);
}

// A snapshot shows the picture whatever the channel's output format: packed
// BGR pictures are not read as planar YUV.
TEST(Exports, SnapshotsShowThePictureInEveryOutputFormat)
{
    TempCwd cwd;
    const auto& frames = redBlueFrames();
    ASSERT_GE(frames.size(), 3u);
    // A row takes 352 x 3 = 1056 bytes, already a multiple of 4, so the BMP has no row padding and
    // the size and offset sums below need no correction.
    const int w = 352, h = 288;
    for (int format : {1, 2, 3}) {
        // Fresh for each format, so the snapshot count starts at 0 and the wait below can ask for
        // exactly 1.
        Seen seen;
        int ch = openStream(0, 0, 0);
        initVideoDecode(ch, VIDORA_CODEC_H264);
        setParameter(ch, PLAY_OUTFORMAT_COMM, format, nullptr);
        setParameter(ch, PLAY_PICCALLBACK_COMM, reinterpret_cast<intptr_t>(&onSnapshot), &seen);
        setCallback(ch, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
        setSpeed(ch, VIDORA_SPEED_FAST);
        playStream(ch);
        for (int i = 0; i < 3; ++i)
            push(ch, frames[static_cast<size_t>(i)], i);
        // Three frames go in but two pictures are enough, as the red and blue halves are looked
        // for in whichever picture is last.
        EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() >= 2; }));
        pauseStream(ch);
        const std::string path = "f" + std::to_string(format) + ".bmp";
        picture(ch, path.c_str());
        EXPECT_TRUE(waitUntil([&] { return seen.snapshots.load() == 1; })) << format;
        closeStream(ch);

        auto bmp = readFile(path);
        ASSERT_EQ(bmp.size(), 54u + w * h * 3) << format;
        // Bottom-up B, G, R after the 54-byte header.
        auto pixel = [&](int x, int y) {
            // For x = 88, y = 144 the stored row is 288 - 1 - 144 = 143, so the offset is 54 +
            // (143 x 352 + 88) x 3 = 151326.
            const size_t i = 54 + (static_cast<size_t>(h - 1 - y) * w + static_cast<size_t>(x)) * 3;
            return std::vector<int>{bmp[i + 2], bmp[i + 1], bmp[i]};
        };
        // Colour conversion and video coding shift the values a little, so each component may be
        // off by up to 40: {230, 10, 5} still passes as red, while swapped red and blue fail by
        // far.
        auto near = [](std::vector<int> got, std::vector<int> want) {
            for (int k = 0; k < 3; ++k)
                if (std::abs(got[static_cast<size_t>(k)] - want[static_cast<size_t>(k)]) > 40)
                    return false;
            return true;
        };
        // The sample points are x = 88 and x = 264, the middle of each half and far from the
        // colour edge at 176, where the two colours may blend.
        EXPECT_TRUE(near(pixel(w / 4, h / 2), {255, 0, 0})) << "format " << format << ": left half red";
        EXPECT_TRUE(near(pixel(3 * w / 4, h / 2), {0, 0, 255})) << "format " << format << ": right half blue";
    }
}

TEST(Exports, RecordingPerContainerModeTwoAndTwice)
{
    TempCwd cwd;
    const auto& frames = cifFrames();
    struct Row {
        int container;
        int mode;
        const char* file;
        int expectFrames;
    };
    // Containers 0, 1 and 2 are paired with mp4, ts and mkv. The last row repeats container 0 with
    // mode 2, so only the mode can explain its empty result.
    for (Row r : {Row{0, 0, "r.mp4", 25}, Row{1, 0, "r.ts", 25}, Row{2, 0, "r.mkv", 25}, Row{0, 2, "n.mp4", 0}}) {
        int h = openStream(0, 0, 0);
        initVideoDecode(h, 0);
        playStream(h);
        // Recording starts before the first push, otherwise frame 0 would be missed and the count
        // would fall short of 25.
        ASSERT_EQ(startSaveFile(h, r.file, r.container, r.mode), 0) << r.file;
        EXPECT_EQ(startSaveFile(h, r.file, r.container, r.mode), 0) << "already recording";
        for (int i = 0; i < 25; ++i)
            push(h, frames[static_cast<size_t>(i)], i);
        // The recording is stopped and the channel closed before the file is examined, so the
        // container has been finished by then.
        stopSaveFile(h);
        closeStream(h);
        if (r.expectFrames == 0) {
            EXPECT_EQ(fileSize(r.file), 0) << "record mode 2 hands no frame over";
            continue;
        }
        // With -count_frames ffprobe decodes the stream and reports the frames it really read, so
        // a wrong count in the container's header cannot make this pass.
        std::string n = run(std::string("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=nb_read_frames -of default=nw=1:nk=1 ") + r.file);
        EXPECT_EQ(std::atoi(n.c_str()), r.expectFrames) << r.file;
    }
    int h = openStream(0, 0, 0);
    // Cleared first, so an ENOENT seen afterwards must come from this call and not from earlier
    // work.
    errno = 0;
    EXPECT_EQ(startSaveFile(h, "/nonexistent-dir/x.mp4", 0, 0), -1);
    EXPECT_EQ(errno, ENOENT) << "the recorder's reason is kept";
    // A container number outside the three used above is refused even though the path itself can
    // be written.
    EXPECT_EQ(startSaveFile(h, "x.mp4", 9, 0), -1);
    closeStream(h);
}

} // namespace
