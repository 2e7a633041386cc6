// The GOP cache on its own: whatever the frame sizes, the bytes it holds stay
// within its setting, and what it holds is whole GOPs in a row ending at the
// newest frame.
#include "CBackStepCache.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Every frame carries its own sequence number in its first bytes.
std::vector<uint8_t> frameBytes(size_t len, int64_t seq)
{
    std::vector<uint8_t> f(len, static_cast<uint8_t>(seq));
    if (len >= sizeof seq)
        std::memcpy(f.data(), &seq, sizeof seq);
    return f;
}

void expectWholeGopsInARow(const CBackStepCache& c, int64_t newest)
{
    if (c.empty())
        return;
    EXPECT_TRUE(c.frame(0).key) << "starts at a key frame";
    EXPECT_EQ(c.frame(c.count() - 1).seq, newest) << "ends at the newest frame";
    for (size_t i = 0; i < c.count(); ++i) {
        const auto& f = c.frame(i);
        EXPECT_EQ(f.seq, c.frame(0).seq + static_cast<int64_t>(i)) << "no gap";
        if (f.len >= 8) {
            int64_t stored;
            std::memcpy(&stored, c.bytes(f), sizeof stored);
            EXPECT_EQ(stored, f.seq) << "bytes intact";
        }
        EXPECT_LE(f.offset + static_cast<size_t>(f.len), c.capacity());
    }
}

TEST(BackStepCache, HoldsWholeGopsWithinItsSettingWhateverTheFrameSizes)
{
    struct Case {
        const char* what;
        size_t capacity;
        int gop;
        size_t minLen, maxLen;
    };
    const Case cases[] = {
        {"D1 frames, 4 MiB", 4096 * 1024, 50, 2000, 60000},
        {"a ring of huge pages and a piece", 3 * 1024 * 1024 + 4321, 30, 2000, 60000},
        {"small ring, frames of every size", 64 * 1024, 4, 1, 20000},
        {"short GOPs of uneven frames", 256 * 1024, 5, 100, 30000},
        {"10 MB frames against 4 MiB", 4096 * 1024, 25, 10 * 1000 * 1000, 10 * 1000 * 1000},
    };
    for (const Case& c : cases) {
        CBackStepCache cache;
        cache.configure(c.capacity);
        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> len(c.minLen, c.maxLen);
        size_t mostGops = 0;
        for (int64_t seq = 0; seq < 600; ++seq) {
            const bool key = seq % c.gop == 0;
            const auto f = frameBytes(len(rng), seq);
            cache.add(f.data(), static_cast<int>(f.size()), seq * 40, key, 0);
            ASSERT_LE(cache.bytesUsed(), c.capacity) << c.what;
            expectWholeGopsInARow(cache, seq);
            size_t gops = 0;
            for (size_t i = 0; i < cache.count(); ++i)
                gops += cache.frame(i).key;
            mostGops = std::max(mostGops, gops);
        }
        if (c.minLen > c.capacity)
            EXPECT_TRUE(cache.empty()) << c.what;
        else
            EXPECT_GE(mostGops, 2u) << c.what;
    }
}

TEST(BackStepCache, KeepsAsManyGopsAsFitAndStartsOverAfterAGap)
{
    CBackStepCache cache;
    cache.configure(10000);
    const auto f = frameBytes(100, 0);
    for (int64_t seq = 0; seq < 300; ++seq)
        cache.add(f.data(), 100, seq, seq % 10 == 0, 0);
    // 100 frames of 100 bytes fill the ring; room is made a whole GOP at a time.
    EXPECT_EQ(cache.count(), 100u);
    EXPECT_EQ(cache.frame(0).seq, 200);
    EXPECT_EQ(cache.newestWithPts(250), 50);
    EXPECT_EQ(cache.gopStart(55), 50u);
    EXPECT_EQ(cache.gopEnd(50), 60u);

    // A frame the cache did not see (cache off meanwhile is the same as a
    // frame of 0 bytes): nothing before it steps on to what follows.
    cache.add(nullptr, 0, 300, false, 0);
    cache.add(f.data(), 100, 301, false, 0);
    EXPECT_TRUE(cache.empty());
    cache.add(f.data(), 100, 302, true, 0);
    EXPECT_EQ(cache.count(), 1u);

    cache.configure(0);
    cache.add(f.data(), 100, 303, true, 0);
    EXPECT_TRUE(cache.empty());
}

} // namespace
