// A caller of libVidora: records what its callbacks see.
#pragma once
#include "LogCapture.h"
#include "TestStreams.h"
#include "vidora.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

// Filled in by the callbacks below while a test polls it, so the numbers are atomic; snapPath is a
// string and needs lock for reading as well as writing.
struct Seen {
    std::atomic<int> pictures{0};
    std::atomic<int> frames{0};
    std::atomic<int> width{0}, height{0}, len{0};
    std::atomic<int> infoLen{0};
    std::atomic<uint32_t> infoWord{0};
    std::atomic<int> snapshots{0};
    std::atomic<int> sleepMs{0};
    std::mutex lock;
    std::string snapPath;
};

inline void VIDORA_CALLBACK onYuv(int, uint8_t* data, int len, int w, int h, int64_t, int type, void* user)
{
    auto* s = static_cast<Seen*>(user);
    if (type != VIDORA_DATA_PICTURE || !data)
        return;
    // The size is stored before pictures goes up, so a test that waits for the count finds the
    // size already set.
    s->width = w;
    s->height = h;
    s->len = len;
    // volatile keeps the compiler from dropping this otherwise unused read.
    volatile uint8_t touch = data[len - 1]; // the whole buffer is readable
    (void)touch;
    // Plays a slow host: the callback holds its calling thread for sleepMs, and the picture counts
    // only afterwards.
    if (int ms = s->sleepMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++s->pictures;
}

inline void VIDORA_CALLBACK onFrame(int, const uint8_t*, int, void* info, int infoLen, int, void* user)
{
    auto* s = static_cast<Seen*>(user);
    uint32_t w;
    // Copied bytewise because info may not be aligned for a uint32_t; it must hold at least 4
    // bytes.
    std::memcpy(&w, info, 4);
    s->infoWord = w;
    s->infoLen = infoLen;
    ++s->frames;
}

inline void onSnapshot(int, const char* path, void* user)
{
    auto* s = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> g(s->lock);
    s->snapPath = path;
    ++s->snapshots;
}

// Checks cond about every 5 ms, so the default 5000 gives up to 1000 sleeps, then once more after
// the last one. Time spent inside cond is not counted.
template <class F>
bool waitUntil(F cond, int ms = 5000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// Frames of a 2 s CIF (352x288) H.264 stream, made once per build.
inline const std::vector<teststreams::Frame>& cifFrames()
{
    static std::vector<teststreams::Frame> f =
        teststreams::splitAnnexB(teststreams::readFile(teststreams::d1H264(TEST_DATA_DIR, 2, "352x288")));
    return f;
}

inline void push(int h, const teststreams::Frame& f, int index)
{
    // Stamps count 90 per millisecond, so 3600 a frame is 40 ms, or 25 frames a second: index 25
    // gives 90000.
    pushFrameData(h, f.data.data(), static_cast<int>(f.data.size()), index * 3600, f.key ? 0 : 1);
}

// 352 x 288: the left half red, the right half blue.
inline const std::vector<teststreams::Frame>& redBlueFrames()
{
    static const std::vector<teststreams::Frame> frames = teststreams::splitAnnexB(teststreams::readFile(
        teststreams::makeStream(TEST_DATA_DIR, "red_blue_cif.h264",
                   "-f lavfi -i color=c=red:s=176x288:r=25:d=2 -f lavfi -i color=c=blue:s=176x288:r=25:d=2 "
                   "-filter_complex hstack -pix_fmt yuv420p -c:v libx264 -profile:v baseline "
                   "-g 25 -bf 0 -f h264")));
    return frames;
}

// Working folder of its own (snapshots, settings) for one test.
class TempCwd {
public:
    // The working directory belongs to the whole process, so two of these may only nest, never
    // overlap.
    TempCwd()
    {
        char tmpl[] = "/tmp/vidoraXXXXXX";
        m_dir = mkdtemp(tmpl);
        char buf[4096];
        m_old = getcwd(buf, sizeof buf);
        if (chdir(m_dir.c_str()) != 0)
            m_dir.clear();
    }
    ~TempCwd()
    {
        // Leaves the folder before deleting it; if that fails, the folder stays.
        if (chdir(m_old.c_str()) != 0)
            return;
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }
    const std::string& dir() const { return m_dir; }
    void writeConfig(const std::string& text)
    {
        // The relative path lands in the temporary folder, and a second call replaces the first
        // text.
        FILE* f = std::fopen("VidoraConfig.ini", "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }

private:
    std::string m_dir, m_old;
};
