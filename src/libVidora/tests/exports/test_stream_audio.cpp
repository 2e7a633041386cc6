// Stream mode with G.711 A-law through the exported functions: PS and TS
// captures made by the test muxer, pushed at their own pace.
#include "HostFixture.h"
#include "TestMux.h"

#include <cstdlib>
#include <fstream>

using namespace teststreams;
using testmux::Bytes;

namespace {

constexpr int kAudioPerFrame = 320; // 40 ms of 8 kHz A-law per 25 fps frame

struct Capture {
    Bytes bytes;
    std::vector<size_t> ends; // end offset of each frame's blocks
    Bytes alaw;               // every audio byte, in order
};

Capture makeCapture(bool ts)
{
    Capture c;
    testmux::PsWriter ps;
    testmux::TsWriter tw;
    if (ts) {
        tw.pat();
        tw.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    } else {
        ps.packHeader();
        ps.systemHeader();
        ps.streamMap({{0x1B, 0xE0}, {0x90, 0xC0}});
    }
    const auto& frames = cifFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
        Bytes audio(kAudioPerFrame);
        for (int k = 0; k < kAudioPerFrame; ++k)
            audio[k] = uint8_t((c.alaw.size() + k) * 37 + 11);
        c.alaw.insert(c.alaw.end(), audio.begin(), audio.end());
        uint64_t pts = 3600 * i;
        if (ts) {
            tw.pesPackets(0x100, 0xE0, frames[i].data, true, pts);
            tw.pesPackets(0x101, 0xC0, audio, true, pts);
            c.ends.push_back(tw.bytes().size());
        } else {
            ps.packHeader();
            ps.pesPackets(0xE0, frames[i].data, pts);
            ps.pesPackets(0xC0, audio, pts);
            c.ends.push_back(ps.bytes().size());
        }
    }
    c.bytes = ts ? tw.finish() : ps.finish();
    c.ends.back() = c.bytes.size();
    return c;
}

void pushPaced(int h, const Capture& c)
{
    auto next = std::chrono::steady_clock::now();
    size_t from = 0;
    for (size_t end : c.ends) {
        pushStreamData(h, c.bytes.data() + from, static_cast<int>(end - from));
        from = end;
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
}

// Reference decode by ffmpeg, independent of the library's tables.
std::vector<int16_t> alawByFfmpeg(const Bytes& alaw)
{
    std::string in = std::string(TEST_DATA_DIR) + "/stream_audio_ref.alaw";
    std::string out = in + ".s16";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(alaw.data()), alaw.size());
    std::string cmd = "ffmpeg -loglevel error -y -f alaw -ar 8000 -ac 1 -i '" + in + "' -f s16le '" + out + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    Bytes b = readFile(out);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

struct PcmSeen {
    std::atomic<int> pictures{0};
    std::atomic<int> pcmBlocks{0};
};

void VIDORA_CALLBACK onData(int, uint8_t* data, int len, int w, int h, int64_t pts, int type, void* user)
{
    auto* s = static_cast<PcmSeen*>(user);
    if (type == VIDORA_DATA_PICTURE && data && len > 0)
        ++s->pictures;
    if (type == VIDORA_DATA_PCM && w == 0 && h == 0 && pts == 0)
        ++s->pcmBlocks;
}

// Without a window the element's worker decodes the audio but hands only
// 32 kHz stereo to the callback; G.711 is 8 kHz mono, so the caller gets
// pictures and no PCM, and the buffer is still kept drained.
TEST(StreamAudio, WithoutWindowAudioIsDrainedAndNoPcmIsCalledBack)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    // The sound side of a channel opened without a window takes the next
    // handle; a channel opened on that number gets the windowless element.
    int h = openStreamEx(0, 0, 0, VIDORA_SOURCE_STREAM);
    ASSERT_NE(h, 0);
    ASSERT_TRUE(log.waitFor("====== openAudio :" + std::to_string(h + 1) + " ======"));
    for (bool ts : {false, true}) {
        SCOPED_TRACE(ts ? "TS" : "PS");
        Capture cap = makeCapture(ts);
        int ha = openStreamEx(h + 1, 0, 0, VIDORA_SOURCE_STREAM);
        ASSERT_EQ(ha, h + 1);
        initVideoDecode(ha, VIDORA_CODEC_H264);
        playStream(ha);
        PcmSeen seen;
        setCallback(ha, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onData), &seen);
        pushPaced(ha, cap);
        EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() >= 40; })) << seen.pictures.load();
        // Started by the first capture's audio and kept for the second (same decoder and format).
        EXPECT_TRUE(log.waitFor("m_hwnd=0, initPlayer ok"));
        EXPECT_EQ(log.count("m_hwnd=0, initPlayer ok"), 1);
        EXPECT_EQ(log.count("bSetPara m_sampleRate:8000 m_channels:1"), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(seen.pcmBlocks.load(), 0);
        // 2 s of A-law is above the backlog limit: only a drained buffer stays clear of it.
        EXPECT_EQ(log.count("m_len too large"), 0);
        EXPECT_EQ(log.count("Lost audio"), 0);
        closeStream(ha);
    }
    closeStream(h);
}

// With a window the audio goes to the sound device (SDL's disk driver here):
// what reached it, silence aside, is the A-law decode in order, and none of it
// comes to the data callback; at speed 2 the audio is dropped before the element.
TEST(StreamAudio, WithWindowDevicePlaysTheDecodeAndSpeedTwoDropsIt)
{
    TempCwd cwd;
    ASSERT_FALSE(cwd.dir().empty());
    LogCapture log;
    ASSERT_TRUE(log.bound());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("DISPLAY"); // the window id is only a marker here
    struct Case {
        bool ts;
        int speed;
        int hwnd;
    };
    for (Case c : {Case{true, VIDORA_SPEED_2, 0x4001}, Case{false, VIDORA_SPEED_1, 0x4002},
                   Case{true, VIDORA_SPEED_1, 0x4003}}) {
        SCOPED_TRACE(std::string(c.ts ? "TS" : "PS") + " speed " + std::to_string(c.speed));
        std::string file = cwd.dir() + "/device" + std::to_string(c.hwnd) + ".raw";
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        Capture cap = makeCapture(c.ts);
        log.clear();
        int h = openStreamEx(c.hwnd, 0, 0, VIDORA_SOURCE_STREAM);
        ASSERT_EQ(h, c.hwnd);
        initVideoDecode(h, VIDORA_CODEC_H264);
        setSpeed(h, c.speed);
        playStream(h);
        PcmSeen seen;
        setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onData), &seen);
        pushPaced(h, cap);
        std::vector<int16_t> got;
        auto readDevice = [&] {
            Bytes raw = readFile(file);
            got.clear();
            for (size_t i = 0; i + 1 < raw.size(); i += 2) {
                int16_t s = int16_t(raw[i] | (raw[i + 1] << 8));
                if (s != 0) // A-law never decodes to 0: zeros are the device's silence
                    got.push_back(s);
            }
            return got.size();
        };
        if (c.speed == 1) {
            // The device plays about 1 s behind the pushes; a busy machine may take longer.
            waitUntil([&] { return readDevice() >= cap.alaw.size() * 3 / 4; }, 8000);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        readDevice();
        if (c.speed != 1) {
            EXPECT_EQ(got.size(), 0u);
            EXPECT_EQ(log.count("bSetDecoder"), 0);
        } else {
            std::vector<int16_t> want = alawByFfmpeg(cap.alaw);
            ASSERT_EQ(want.size(), cap.alaw.size());
            // The payload that starts the device is cleared with its buffer;
            // the rest arrives whole and in order.
            ASSERT_GE(got.size(), want.size() * 3 / 4);
            auto at = std::search(want.begin(), want.end(), got.begin(), got.end());
            EXPECT_NE(at, want.end()) << "device PCM is not a run of the A-law decode";
            EXPECT_EQ(log.count("m_len too large"), 0);
        }
        closeStream(h);
        EXPECT_GT(seen.pictures.load(), 0);
        EXPECT_EQ(seen.pcmBlocks.load(), 0) << "a channel with a sound device gets no PCM callbacks";
    }
}

} // namespace
