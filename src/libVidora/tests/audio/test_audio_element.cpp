// The audio element: buffer rules, the windowless worker path to the PCM
// callback, and the device path (SDL) with its pause gate.
#include "audio/CAudioElement.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Atomic because the element's worker thread may write these while the test thread polls them.
std::atomic<int> g_pcmCalls{0};
std::atomic<int> g_pcmLen{0};

void VIDORA_CALLBACK onPcm(int, uint8_t*, int len, int w, int h, int64_t pts, int type, void*)
{
    if (type == VIDORA_DATA_PCM && w == 0 && h == 0 && pts == 0) {
        // The length is stored before the count is raised, so a test that has seen the count
        // change reads the length of a finished call.
        g_pcmLen = len;
        ++g_pcmCalls;
    }
}

// Polls every 5 ms, so the default 2000 ms makes 400 tries. The check after the loop catches a
// condition that came true during the last sleep, and is the only check when ms is below 5.
template <class F>
bool waitFor(F cond, int ms = 2000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

TEST(AudioElement, BufferRulesAndMaxLenClamp)
{
    // Settings come from ./VidoraConfig.ini of the working folder.
    char dir[] = "/tmp/audioelemXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The working folder belongs to the whole process, so it is put back below before other tests
    // run.
    ASSERT_EQ(chdir(dir), 0);
    struct Row {
        const char* value;
        int expect;
    };
    // One value below the range, one above and one inside: 100 is raised to 200, 9000 is cut to
    // 5000 and 300 passes unchanged.
    for (Row r : {Row{"100", 200}, Row{"9000", 5000}, Row{"300", 300}}) {
        FILE* f = std::fopen("VidoraConfig.ini", "w");
        std::fprintf(f, "[Param]\nAudioMaxLen=%s\n", r.value);
        // Closing flushes the setting to disk, which must happen before the element reads it.
        std::fclose(f);
        CAudioElement e;
        e.openAudio(7, 7);
        EXPECT_EQ(e.maxLen(), r.expect) << r.value;
        e.closeAudio();
    }
    // rmdir removes only an empty folder, so the file has to go first.
    std::remove("VidoraConfig.ini");
    ASSERT_EQ(chdir(old), 0);
    rmdir(dir);

    CAudioElement e;
    // One byte more than the buffer length, so that the oversized call below passes a length the
    // vector really holds.
    std::vector<uint8_t> bytes(CAudioElement::kAudioBufLen + 1, 0xD5);
    e.inputAudioData(bytes.data(), 100);
    EXPECT_EQ(e.bufferedLen(), 0) << "closed element stores nothing";
    e.openAudio(7, 7); // a window, but no decoder: nothing is pulled
    e.inputAudioData(bytes.data(), CAudioElement::kAudioBufLen + 1);
    EXPECT_EQ(e.bufferedLen(), 0);
    e.inputAudioData(bytes.data(), -1);
    e.inputAudioData(nullptr, 10);
    EXPECT_EQ(e.bufferedLen(), 0);
    e.inputAudioData(bytes.data(), 0);
    e.inputAudioData(bytes.data(), 300000);
    EXPECT_EQ(e.bufferedLen(), 300000);
    // 300000 + 300000 = 600000 is more than 524288, and the bytes already buffered are lost along
    // with the new ones.
    e.inputAudioData(bytes.data(), 300000); // would reach 512 KiB: all dropped
    EXPECT_EQ(e.bufferedLen(), 0);
    // Compaction keeps bytes in order when the tail space runs out.
    e.inputAudioData(bytes.data(), 1000);
    // Exactly 1000 bytes is still no overflow; only going past the limit counts.
    EXPECT_FALSE(e.isBufferOverflow());
    e.inputAudioData(bytes.data(), 1000);
    EXPECT_TRUE(e.isBufferOverflow()) << "2000 > AudioMaxLen 1000 without a G.711 decoder";
    e.clearBuffer();
    EXPECT_EQ(e.bufferedLen(), 0);
    e.setAudioSyncClock(5, 1);
    // The second argument lands in the upper 32 bits and the first in the lower, so (5, 1) gives
    // 4294967301.
    EXPECT_EQ(e.syncClock(), (1ull << 32) | 5u);
    e.closeAudio();
}

TEST(AudioElement, WindowlessWorkerDrainsAndDeliversOnly32kStereo)
{
    g_pcmCalls = 0;
    CAudioElement e;
    e.setPCMCallback(&onPcm, nullptr);
    e.openAudio(3, 0);
    e.bSetDecoder(AUDIO_DECODER_G711A);
    std::vector<uint8_t> alaw(4000, 0xD5);
    e.inputAudioData(alaw.data(), static_cast<int>(alaw.size()));
    EXPECT_TRUE(e.isPlayerInit());
    EXPECT_TRUE(waitFor([&] { return e.bufferedLen() == 0; })) << "the worker drains the buffer";
    // An empty buffer does not prove that the last block has been decoded, so a late callback gets
    // time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_pcmCalls.load(), 0) << "8 kHz mono PCM is not handed to the callback";

    // A 32 kHz stereo stream: 8,192 decoded bytes reach the callback as 2,048.
    e.bSetPara(32000, 2);
    std::vector<uint8_t> more(4096, 0xD5);
    e.inputAudioData(more.data(), static_cast<int>(more.size()));
    // A-law expands each byte to a 16-bit sample, so the 4096 bytes become the 8192 decoded ones.
    EXPECT_TRUE(waitFor([] { return g_pcmCalls.load() > 0; }));
    EXPECT_EQ(g_pcmLen.load(), 2048);
    e.closeAudio();
    EXPECT_EQ(e.getHandle(), 0);
}

TEST(AudioElement, DeviceStaysSilentUntilPlayAndSurvivesDecoderSwitches)
{
    CAudioElement e;
    e.openAudio(9, 9);
    e.bSetDecoder(AUDIO_DECODER_G711A);
    std::vector<uint8_t> alaw(8000, 0xD5);
    e.inputAudioData(alaw.data(), static_cast<int>(alaw.size()));
    ASSERT_TRUE(e.isPlayerInit()) << "first payload opens the device";
    EXPECT_EQ(e.bufferedLen(), 0) << "opening the device starts from an empty buffer";
    // The first payload was spent on opening the device, so a second one is needed to have 8000
    // bytes waiting.
    e.inputAudioData(alaw.data(), static_cast<int>(alaw.size()));
    // At 8 kHz mono, one A-law byte per sample, a running device would use about 2400 bytes in
    // this time, so an unchanged 8000 shows that the gate holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(e.bufferedLen(), 8000) << "paused: the fill callback takes nothing";
    e.playAudio();
    EXPECT_TRUE(waitFor([&] { return e.bufferedLen() < 8000; }));
    // Re-creating the device while its callback runs must never hang.
    for (int i = 0; i < 4; ++i) {
        // Even turns select G711U and odd ones G711A; as the element starts on G711A, each turn is
        // a real change of decoder.
        e.bSetDecoder(i % 2 ? AUDIO_DECODER_G711A : AUDIO_DECODER_G711U);
        e.inputAudioData(alaw.data(), 4000);
    }
    e.bSetDecoder(9);
    EXPECT_FALSE(e.isPlayerInit());
    e.closeAudio();
}

} // namespace
