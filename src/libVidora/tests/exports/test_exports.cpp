// libVidora through its exported functions, with the diagnostic log as the
// observable where the library names a message.
#include "HostFixture.h"

#include <cerrno>
#include <sched.h>
#include <thread>

using namespace teststreams;

namespace {

TEST(Exports, HandleModelAndUnknownHandles)
{
    LogListener log;
    ASSERT_TRUE(log.bound());
    // The audio side of the first open takes the number in between.
    int h1 = openStream(0, 0, 0);
    int h3 = openStream(0, 0, 0);
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h3, 3);

    // A window handle names the channel; opening it again reopens it.
    EXPECT_EQ(openStream(0x5000, 0, 0), 0x5000);
    EXPECT_EQ(openStream(0x5000, 0, 0), 0x5000);
    EXPECT_TRUE(log.waitFor("CChannelManager::video is existed:" + std::to_string(0x5000)));

    const int unknown = 4242;
    EXPECT_EQ(initVideoDecode(unknown, 0), -1);
    errno = 0;
    EXPECT_EQ(startSaveFile(unknown, "x.mp4", 0, 0), -1);
    EXPECT_EQ(errno, VIDORA_ERR_NO_CHANNEL);
    EXPECT_EQ(closeStream(unknown), 0);
    EXPECT_EQ(playStream(unknown), 0);
    EXPECT_EQ(pauseStream(unknown), 0);
    EXPECT_EQ(setSpeed(unknown, 2), 0);
    EXPECT_EQ(picture(unknown, "x.bmp"), 0);
    stopSaveFile(unknown);
    EXPECT_EQ(initAudioDecode(), 0);
    pushData(unknown, nullptr, 5);
    pushAudioData(0, nullptr, -1);
    pushVideoData(1, nullptr, 0);
    pushStreamData(unknown, reinterpret_cast<const uint8_t*>("abcd"), 4);
    EXPECT_TRUE(log.waitFor("CChannelManager::video:" + std::to_string(unknown)));
    setCallback(unknown, PLAY_YUVDATA_COMM, nullptr, nullptr);
    EXPECT_TRUE(log.waitFor(" --------- setYUVCallback faild ---------- "));

    // Only the two data-callback ids install a callback.
    log.clear();
    setCallback(h1, PLAY_OUTFORMAT_COMM, nullptr, nullptr);
    setCallback(h1, PLAY_YUVDATA_COMM, nullptr, nullptr);
    EXPECT_TRUE(log.waitFor("setYUVCallback id:"));
    EXPECT_EQ(log.count("setYUVCallback id:" + std::to_string(PLAY_OUTFORMAT_COMM)), 0);

    // Null pointers and negative lengths are dropped, not followed.
    pushFrameData(h1, nullptr, 100, 0, 0);
    pushFrameData(h1, reinterpret_cast<const uint8_t*>("x"), -5, 0, 0);
    pushStreamData(h1, nullptr, 10);
    EXPECT_EQ(picture(h1, nullptr), 0);
    EXPECT_EQ(startSaveFile(h1, nullptr, 0, 0), -1);
    EXPECT_TRUE(log.waitFor("pushFrameData: bad buffer dropped"));

    closeStream(h1);
    closeStream(h3);
    closeStream(0x5000);
}

// Every message of a channel names the channel's source file, whichever step
// (open, intake, control, snapshot) sends it; the manager's name its own.
TEST(Exports, MessagesNameTheirSourceFile)
{
    LogListener log;
    TempCwd cwd;
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    const auto& frames = cifFrames();
    push(h, frames[1], 1);
    picture(h, "s.bmp");
    for (int i = 0; i < 3; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    EXPECT_TRUE(log.waitFor("YUV420_RGB_KP"));
    setParameter(h, PLAY_FINDIFRAME_COMM, 0, nullptr);
    const std::string channel = " [file:..\\src\\libVidora\\Channel.cpp line:";
    const std::string manager = " [file:..\\src\\libVidora\\CChannelManager.cpp line:";
    struct Row {
        const char* text;
        const std::string& file;
    };
    for (Row r : {Row{"openVideo ok @@@@@@", channel}, Row{"m_bFindIFrame Not Found,return", channel},
                  Row{"-------- CChannel::refindIFrame()--------- ", channel}, Row{"PLAY_FINDIFRAME_COMM", channel},
                  Row{"YUV420_RGB_KP", channel}, Row{"CChannelManager::enter the openVideo:", manager}}) {
        EXPECT_TRUE(log.waitFor(r.text)) << r.text;
        EXPECT_NE(log.line(r.text).find(r.file), std::string::npos) << r.text << ": " << log.line(r.text);
    }
    closeStream(h);
}

TEST(Exports, SixtyFiveOpensAndReuse)
{
    std::vector<int> handles;
    for (int i = 0; i < 64; ++i) {
        int h = openStream(0, 0, 0);
        ASSERT_NE(h, 0) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(openStream(0, 0, 0), 0);
    closeStream(handles[10]);
    int again = openStream(0, 0, 0);
    EXPECT_NE(again, 0);
    handles[10] = again;
    for (int h : handles)
        closeStream(h);
}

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

TEST(Exports, KeyFrameGateQueueBoundAndSettings)
{
    LogListener log;
    TempCwd cwd;
    struct Row {
        const char* value;
        int capacity;
    };
    for (Row r : {Row{"0", 1}, Row{"500", 100}, Row{"25", 25}}) {
        cwd.writeConfig(std::string("[Param]\nMaxFrameCount=") + r.value + "\n");
        log.clear();
        int h = openStream(0, 0, 0);
        EXPECT_TRUE(log.waitFor("m_MaxFrameCount: " + std::to_string(r.capacity))) << r.value;
        closeStream(h);
    }

    // Step mode holds the decode thread after one picture, so the queue fills.
    const auto& frames = cifFrames();
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    playStream(h);
    log.clear();
    push(h, frames[1], 1); // a P-frame first: dropped
    EXPECT_TRUE(log.waitFor("m_bFindIFrame Not Found,return"));
    setParameter(h, PLAY_PRESTEP_COMM, 1, nullptr);
    for (int i = 0; i < 40; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    EXPECT_TRUE(log.waitFor("Cann't get valid buffer:25"));
    // The drop re-arms the gate: the next P-frames wait for a key frame.
    log.clear();
    push(h, frames[41], 41);
    EXPECT_TRUE(log.waitFor("m_bFindIFrame Not Found,return"));
    closeStream(h);

    // Without the wait every frame is queued from the first one.
    cwd.writeConfig("[Param]\nPPPOEMode=false\n");
    h = openStream(0, 0, 0);
    log.clear();
    push(h, frames[1], 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.count("m_bFindIFrame Not Found,return"), 0);
    closeStream(h);
}

// With B-frames the decoder holds pictures back, so the key frame alone gives
// none: the frames after it must still be decoded, not skipped as if the
// search for a key frame went on.
TEST(Exports, StreamWithBFramesPlaysFromItsOnlyKeyFrame)
{
    std::string file = makeStream(TEST_DATA_DIR, "cif_bframes_2s.h264",
                                  "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -pix_fmt yuv420p "
                                  "-c:v libx264 -profile:v main -g 250 -bf 2 -x264-params aud=1 -f h264");
    auto frames = splitAnnexB(readFile(file));
    ASSERT_EQ(frames.size(), 50u);
    Seen seen;
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
    playStream(h);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Stay well inside the frame queue so that nothing is dropped.
        ASSERT_TRUE(waitUntil([&] { return static_cast<int>(i) - seen.pictures.load() < 15; }));
        push(h, frames[i], static_cast<int>(i));
    }
    // Only the pictures the decoder still holds back may be missing.
    EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() >= 47; })) << seen.pictures.load();
    closeStream(h);
}

// A key frame that came before the decoder existed does not end the search:
// the P-frames after initVideoDecode are skipped until the next key frame.
TEST(Exports, KeyFrameBeforeTheDecoderEndsNoSearch)
{
    LogListener log;
    Seen seen;
    int h = openStream(0, 0, 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    const auto& frames = cifFrames();
    push(h, frames[0], 0);
    EXPECT_TRUE(log.waitFor("++++++ Find I Frame ++++++"));
    EXPECT_TRUE(log.waitFor("-----decode got_picture:0 Frame type:0"));

    ASSERT_EQ(initVideoDecode(h, VIDORA_CODEC_H264), 0);
    for (int i = 1; i < 6; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    EXPECT_TRUE(waitUntil([&] { return log.count("Not Find I Frame") == 5; })) << log.count("Not Find I Frame");
    EXPECT_EQ(seen.pictures.load(), 0);

    ASSERT_TRUE(frames[25].key);
    for (int i = 25; i < 30; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() == 5; })) << seen.pictures.load();
    closeStream(h);
}

TEST(Exports, SingleStepGivesOnePicturePerStep)
{
    Seen seen;
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    const auto& frames = cifFrames();
    for (int i = 0; i < 10; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    ASSERT_TRUE(waitUntil([&] { return seen.pictures.load() == 10; }));

    setParameter(h, PLAY_PRESTEP_COMM, 1, nullptr);
    for (int i = 10; i < 20; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    // Each step shows one picture, and then nothing more comes.
    EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() >= 11; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen.pictures.load(), 11);
    setParameter(h, PLAY_PRESTEP_COMM, 1, nullptr);
    EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() >= 12; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen.pictures.load(), 12);
    setParameter(h, PLAY_PRESTEP_COMM, 0, nullptr);
    EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() == 20; })) << seen.pictures.load();
    closeStream(h);
}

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
    ASSERT_TRUE(waitUntil([&] { return seen.pictures.load() == 5; }));
    pauseStream(h); // snapshots now come from the last shown picture at once

    struct Row {
        std::string path;
        std::string file;
        bool jpeg;
    };
    std::string longPath(200, 'a');
    for (const Row& r : {Row{"a.jpg", "a.jpg", true}, Row{"b.JPG.bmp", "b.JPG.bmp", true},
                         Row{"c.png", "c.png", false}, Row{"d.bmp", "d.bmp", false},
                         Row{longPath, "pic.bmp", false}}) {
        int before = seen.snapshots.load();
        EXPECT_EQ(picture(h, r.path.c_str()), 0);
        ASSERT_TRUE(waitUntil([&] { return seen.snapshots.load() == before + 1; })) << r.file;
        auto bytes = readFile(r.file);
        ASSERT_GE(bytes.size(), 2u) << r.file;
        if (r.jpeg) {
            EXPECT_EQ(bytes[0], 0xFF);
            EXPECT_EQ(bytes[1], 0xD8);
        } else {
            EXPECT_EQ(bytes[0], 'B');
            EXPECT_EQ(bytes[1], 'M');
            EXPECT_EQ(bytes.size(), 1216566u) << "54 + 704 x 576 x 3";
        }
    }
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_EQ(seen.snapPath, "pic.bmp");
    closeStream(h);
}

// 352 x 288: the left half red, the right half blue.
const std::vector<Frame>& redBlueFrames()
{
    static const std::vector<Frame> frames = splitAnnexB(readFile(
        makeStream(TEST_DATA_DIR, "red_blue_cif.h264",
                   "-f lavfi -i color=c=red:s=176x288:r=25:d=2 -f lavfi -i color=c=blue:s=176x288:r=25:d=2 "
                   "-filter_complex hstack -pix_fmt yuv420p -c:v libx264 -profile:v baseline "
                   "-g 25 -bf 0 -f h264")));
    return frames;
}

// A snapshot shows the picture whatever the channel's output format: packed
// BGR pictures are not read as planar YUV.
TEST(Exports, SnapshotsShowThePictureInEveryOutputFormat)
{
    TempCwd cwd;
    const auto& frames = redBlueFrames();
    ASSERT_GE(frames.size(), 3u);
    const int w = 352, h = 288;
    for (int format : {1, 2, 3}) {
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
            const size_t i = 54 + (static_cast<size_t>(h - 1 - y) * w + static_cast<size_t>(x)) * 3;
            return std::vector<int>{bmp[i + 2], bmp[i + 1], bmp[i]};
        };
        auto near = [](std::vector<int> got, std::vector<int> want) {
            for (int k = 0; k < 3; ++k)
                if (std::abs(got[static_cast<size_t>(k)] - want[static_cast<size_t>(k)]) > 40)
                    return false;
            return true;
        };
        EXPECT_TRUE(near(pixel(w / 4, h / 2), {255, 0, 0})) << "format " << format << ": left half red";
        EXPECT_TRUE(near(pixel(3 * w / 4, h / 2), {0, 0, 255})) << "format " << format << ": right half blue";
    }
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
    for (Row r : {Row{0, 0, "r.mp4", 25}, Row{1, 0, "r.ts", 25}, Row{2, 0, "r.mkv", 25}, Row{0, 2, "n.mp4", 0}}) {
        int h = openStream(0, 0, 0);
        initVideoDecode(h, 0);
        playStream(h);
        ASSERT_EQ(startSaveFile(h, r.file, r.container, r.mode), 0) << r.file;
        EXPECT_EQ(startSaveFile(h, r.file, r.container, r.mode), 0) << "already recording";
        for (int i = 0; i < 25; ++i)
            push(h, frames[static_cast<size_t>(i)], i);
        stopSaveFile(h);
        closeStream(h);
        if (r.expectFrames == 0) {
            EXPECT_EQ(fileSize(r.file), 0) << "record mode 2 hands no frame over";
            continue;
        }
        std::string n = run(std::string("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=nb_read_frames -of default=nw=1:nk=1 ") + r.file);
        EXPECT_EQ(std::atoi(n.c_str()), r.expectFrames) << r.file;
    }
    int h = openStream(0, 0, 0);
    errno = 0;
    EXPECT_EQ(startSaveFile(h, "/nonexistent-dir/x.mp4", 0, 0), -1);
    EXPECT_EQ(errno, ENOENT) << "the recorder's reason is kept";
    EXPECT_EQ(startSaveFile(h, "x.mp4", 9, 0), -1);
    closeStream(h);
}

// A host may end while channels still play, with sound attached: unloading
// closes them and ends the process normally.
TEST(Exports, HostExitsWhileChannelsPlay)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe"; // a fresh process, a fresh library
    EXPECT_EXIT(
        {
            const auto& frames = cifFrames();
            for (int k = 0; k < 2; ++k) {
                int h = openStream(0, 0, 0);
                initVideoDecode(h, VIDORA_CODEC_H264);
                playStream(h); // the last one holds the sound
                for (int i = 0; i < 20; ++i)
                    push(h, frames[static_cast<size_t>(i)], i);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(Exports, CloseReturnsWhileDecodeWaitsForAPoolPicture)
{
    Seen seen;
    seen.sleepMs = 300; // the show thread sits in the callback; the pool runs dry
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    const auto& frames = cifFrames();
    for (int i = 0; i < 10; ++i)
        push(h, frames[static_cast<size_t>(i)], i);
    ASSERT_TRUE(waitUntil([&] { return seen.pictures.load() >= 1; }));
    auto t0 = std::chrono::steady_clock::now();
    closeStream(h);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::seconds(5));
}

#if defined(__linux__)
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
#endif

} // namespace

namespace {

// Stream mode: MPEG-TS and MPEG-PS blocks through openStreamEx, cut at odd sizes.
TEST(Exports, StreamModeDemultiplexesTsAndPs)
{
    std::string dir = TEST_DATA_DIR;
    std::string ts = makeStream(dir, "stream_cif.ts",
                                "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -pix_fmt yuv420p "
                                "-c:v libx264 -profile:v baseline -g 25 -bf 0 -f mpegts");
    std::string ps = dir + "/stream_cif.ps";
    if (!fileExists(ps)) {
        std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=50 ! "
                          "video/x-raw,format=I420,width=352,height=288,framerate=25/1 ! "
                          "x264enc key-int-max=25 bframes=0 tune=zerolatency ! mpegpsmux ! filesink location='" + ps + ".tmp' && mv '" +
                          ps + ".tmp' '" + ps + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    for (const std::string& file : {ts, ps}) {
        ASSERT_FALSE(file.empty());
        auto bytes = readFile(file);
        Seen seen;
        int h = openStreamEx(0, 0, 0, VIDORA_SOURCE_STREAM);
        initVideoDecode(h, VIDORA_CODEC_H264);
        setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
        setSpeed(h, VIDORA_SPEED_FAST);
        playStream(h);
        for (size_t o = 0; o < bytes.size(); o += 1001) {
            pushStreamData(h, bytes.data() + o, static_cast<int>(std::min<size_t>(1001, bytes.size() - o)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() >= 20; })) << file << " " << seen.pictures.load();
        EXPECT_EQ(seen.width.load(), 352);
        closeStream(h);
    }

    // A channel in frame mode ignores stream blocks.
    Seen none;
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &none);
    playStream(h);
    auto bytes = readFile(ts);
    pushStreamData(h, bytes.data(), static_cast<int>(bytes.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(none.pictures.load(), 0);
    closeStream(h);
}

} // namespace
