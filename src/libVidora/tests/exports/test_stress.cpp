// 64 channels opened, fed with real H.264 and closed, again and again, from 8
// threads with callbacks running. Short by default; VIDORA_STRESS_ROUNDS
// raises the number of rounds for sanitizer runs.
#include "HostFixture.h"

#include <cstdlib>
#include <random>

using namespace teststreams;

namespace {

// Each thread owns its eight channels; the threads share only the read-only frames, the atomic
// counter and one Seen, which callbacks of all channels update at the same time.
TEST(ChannelStress, ManyChannelsFromEightThreads)
{
    const auto& frames = cifFrames();
    ASSERT_FALSE(frames.empty());
    const char* env = std::getenv("VIDORA_STRESS_ROUNDS");
    // atoi gives 0 for text that is not a number; no round then runs and the picture check after
    // the joins fails.
    const int rounds = env ? std::atoi(env) : 2;
    std::atomic<int> opened{0};
    Seen seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread number, so each thread draws the same sequence of numbers on
            // every run; only the interleaving of threads differs.
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int r = 0; r < rounds; ++r) {
                int hs[8];
                for (int& h : hs) {
                    h = openStream(0, 0, 0);
                    if (h) {
                        ++opened;
                        initVideoDecode(h, 0);
                        setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
                        setSpeed(h, VIDORA_SPEED_FAST);
                        playStream(h);
                    }
                }
                for (int i = 0; i < 12; ++i) {
                    for (int h : hs) {
                        if (!h)
                            continue;
                        // A copy, because the damage below must not reach the frames the other
                        // threads are reading.
                        auto f = frames[static_cast<size_t>(i)];
                        // About one frame in eight gets up to eight single-bit flips at random
                        // positions.
                        if (rng() % 8 == 0 && !f.data.empty()) // corrupt some frames
                            for (int k = 0; k < 8; ++k)
                                f.data[rng() % f.data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                        // Drawn separately from the bit flips, so a frame can be both corrupted
                        // and cut in half.
                        if (rng() % 16 == 0)
                            f.data.resize(f.data.size() / 2); // truncated
                        pushFrameData(h, f.data.data(), static_cast<int>(f.data.size()), i * 3600, f.key ? 0 : 1);
                    }
                }
                // Odd rounds only: with the default of 2 rounds it happens once per thread, in
                // round 1.
                if (r % 2)
                    setParameter(hs[0], PLAY_FINDIFRAME_COMM, 0, nullptr);
                // There is no wait after the last push, so channels may be closed with frames
                // still undecoded.
                for (int h : hs)
                    if (h)
                        closeStream(h);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Every open has to succeed: 8 threads x 8 channels x 2 rounds makes 128 by default.
    EXPECT_EQ(opened.load(), 8 * 8 * rounds);
    EXPECT_GT(seen.pictures.load(), 0);

    // After garbage, the picture comes back at the next key frame.
    Seen after;
    int h = openStream(0, 0, 0);
    initVideoDecode(h, 0);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &after);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    std::vector<uint8_t> garbage(5000);
    std::mt19937 rng(7);
    for (auto& b : garbage)
        b = static_cast<uint8_t>(rng());
    push(h, frames[0], 0);
    // The garbage carries type 0, the value the loop above gives to key frames.
    pushFrameData(h, garbage.data(), static_cast<int>(garbage.size()), 3600, 0);
    for (int i = 25; i < 35; ++i) { // a key frame at 25
        push(h, frames[static_cast<size_t>(i)], i);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Frame 0 and the ten frames after the garbage make eleven good ones, so at most one picture
    // may be missing.
    EXPECT_TRUE(waitUntil([&] { return after.pictures.load() >= 10; })) << after.pictures.load();
    closeStream(h);
}

} // namespace
