// libVidora through its exported functions: handles, the 64-channel table, the
// log's file names, and a host that ends while channels play.
#include "HostFixture.h"

#include <cerrno>
#include <thread>

using namespace teststreams;

namespace {

TEST(Exports, HandleModelAndUnknownHandles)
{
    LogCapture log;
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
    LogCapture log;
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

// Stream mode: MPEG-TS and MPEG-PS blocks through openStreamEx, cut at odd sizes.
TEST(Exports, StreamModeDemultiplexesTsAndPs)
{
    std::string dir = TEST_DATA_DIR;
    std::string ts = makeStream(dir, "stream_cif.ts",
                                "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -pix_fmt yuv420p "
                                "-c:v libx264 -profile:v baseline -g 25 -bf 0 -f mpegts");
    std::string ps = makeFileOnce(dir + "/stream_cif.ps", [](const std::string& tmp) {
        return "gst-launch-1.0 -q videotestsrc num-buffers=50 ! "
               "video/x-raw,format=I420,width=352,height=288,framerate=25/1 ! "
               "x264enc key-int-max=25 bframes=0 tune=zerolatency ! mpegpsmux ! filesink location='" + tmp + "'";
    });
    ASSERT_FALSE(ps.empty());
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
