// The key-frame search seen through the exports: the intake's wait, the queue
// bound, B-frame streams and a key frame that came before the decoder.
#include "HostFixture.h"

#include <thread>

using namespace teststreams;

namespace {

TEST(Exports, KeyFrameGateQueueBoundAndSettings)
{
    LogCapture log;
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
    // One decoding thread: frame threads each take a frame into the decoder
    // before the first picture comes out, and on a machine with many cores
    // the 40 frames below then did not always fill the 25 places.
    cwd.writeConfig("[Param]\nMaxFrameCount=25\nDecodeThreads=1\n");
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
    LogCapture log;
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

} // namespace
