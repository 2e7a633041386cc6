/*
 * Compares the picture helpers with results worked out independently in the tests. The conversion
 * to BGR is checked against a slow pixel-by-pixel reference, on random pictures whose rows carry
 * padding and on a sweep of chroma pairs. The plane helpers are checked by comparing pointers,
 * line sizes and copied samples, with the padded picture as the copy target. The box filter works
 * in place, so its test keeps a copy of the samples and computes the expected means from that.
 * Random input comes from generators with fixed seeds, so a failure repeats.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "video/YUVDrawFun.h"

namespace {

// The conversion written straight from its definition, with its own tables.
std::vector<uint8_t> referenceBgr(const PictureDesc& p, int w, int h)
{
    // Rounds the product to fixed point with 12 fraction bits; the later >> 12 drops the fraction.
    // T(128, 1.771) >> 12 is 226, from 226.688.
    auto T = [](int i, double k) { return static_cast<int>(std::lround(i * k * 4096)); };
    auto clamp = [](int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); };
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    size_t o = 0;
    // Rows are emitted from the bottom up, so the output starts with the last picture row.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            int Y = p.data[0][y * p.linesize[0] + x];
            int U = p.data[1][(y / 2) * p.linesize[1] + x / 2];
            int V = p.data[2][(y / 2) * p.linesize[2] + x / 2];
            out[o++] = clamp(Y + (T(U, 1.771) >> 12) - 227);
            // Both chroma terms are summed before the shift, so their fractions can carry: for U =
            // V = 128, 44.24 + 91.46 gives 135.
            out[o++] = clamp(Y - ((T(U, 0.3456) + T(V, 0.7145)) >> 12) + 136);
            out[o++] = clamp(Y + (T(V, 1.402) >> 12) - 180);
        }
    return out;
}

// A picture with padded line sizes and random samples.
struct Padded {
    std::vector<uint8_t> y, u, v;
    PictureDesc pic{};
    Padded(int w, int h, std::mt19937& rng)
    {
        // Chroma sizes round up because an odd last column or row still needs a sample: at width
        // 3, x = 2 reads chroma column 1.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Line sizes differ from the widths, so code that steps by width instead of linesize reads
        // the wrong samples.
        pic.linesize[0] = w + 13;
        pic.linesize[1] = pic.linesize[2] = cw + 7;
        y.resize(static_cast<size_t>(pic.linesize[0]) * h);
        u.resize(static_cast<size_t>(pic.linesize[1]) * ch);
        v.resize(u.size());
        for (auto* plane : {&y, &u, &v})
            for (auto& b : *plane)
                b = static_cast<uint8_t>(rng());
        // pic points into this object's vectors: it is valid only while they live unresized, and a
        // copied Padded would still point at the source's planes.
        pic.data[0] = y.data();
        pic.data[1] = u.data();
        pic.data[2] = v.data();
    }
};

TEST(YuvToBgr24, MatchesTheFormulaForEveryValueAndSize)
{
    std::mt19937 rng(7);
    const int sizes[][2] = {{2, 2}, {3, 3}, {17, 5}, {1282, 6}, {1025, 3}, {704, 576}};
    for (const auto& s : sizes) {
        Padded in(s[0], s[1], rng);
        // The extra 16 bytes hold a marker value; the first one is checked after the conversion.
        std::vector<uint8_t> out(static_cast<size_t>(s[0]) * s[1] * 3 + 16, 0xEE);
        EXPECT_EQ(yuvToBgr24(&in.pic, out.data(), s[0], s[1]), 0);
        const auto want = referenceBgr(in.pic, s[0], s[1]);
        ASSERT_EQ(0, std::memcmp(out.data(), want.data(), want.size())) << s[0] << "x" << s[1];
        EXPECT_EQ(out[want.size()], 0xEE) << "wrote past width * height * 3";
    }
    // Every (U, V) pair at three luma levels, so every clamp edge is crossed.
    for (int Y : {0, 128, 255}) {
        std::vector<uint8_t> yp(512 * 2, static_cast<uint8_t>(Y)), up(256 * 256), vp(256 * 256);
        // U is the low byte of the index and V the high byte, so each run of 256 entries holds one
        // V with all U values.
        for (int i = 0; i < 256 * 256; ++i)
            up[i] = static_cast<uint8_t>(i & 255), vp[i] = static_cast<uint8_t>(i >> 8);
        for (int row = 0; row < 256; ++row) {
            // One run serves as the single chroma row of a 512 x 2 picture, where each (U, V) pair
            // covers a 2 x 2 luma block.
            PictureDesc p{{yp.data(), up.data() + row * 256, vp.data() + row * 256, nullptr}, {512, 256, 256, 0}};
            std::vector<uint8_t> out(512 * 2 * 3);
            yuvToBgr24(&p, out.data(), 512, 2);
            ASSERT_EQ(out, referenceBgr(p, 512, 2)) << "Y " << Y << " V " << row;
        }
    }
}

TEST(YuvToBgr24, MidGreyAndBottomUpOrder)
{
    uint8_t y[4] = {128, 128, 128, 128}, u = 128, v = 128;
    PictureDesc p{{y, &u, &v, nullptr}, {2, 1, 1, 0}};
    uint8_t out[12];
    yuvToBgr24(&p, out, 2, 2);
    // Worked out for 128: blue 128 + 226 - 227 = 127, green 128 - 135 + 136 = 129, red 128 + 179 -
    // 180 = 127.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[3 * i], 127);
        EXPECT_EQ(out[3 * i + 1], 129);
        EXPECT_EQ(out[3 * i + 2], 127);
    }
    // Top row black, bottom row white: the white row comes first.
    uint8_t y2[4] = {0, 0, 255, 255};
    p.data[0] = y2;
    yuvToBgr24(&p, out, 2, 2);
    EXPECT_EQ(out[0], 254); // 255 + 226 - 227
    EXPECT_EQ(out[6 + 0], 0); // 0 + 226 - 227, clamped
}

TEST(Pictures, AllocFillAndCopyDescribePackedPlanes)
{
    PictureDesc a;
    allocPicture(&a, VIDORA_FORMAT_YUV420, 6, 4);
    ASSERT_NE(a.data[0], nullptr);
    EXPECT_EQ(a.linesize[0], 6);
    EXPECT_EQ(a.linesize[1], 3);
    // The planes lie back to back in one block: 6 * 4 = 24 luma bytes, then 3 * 2 = 6 for each
    // chroma plane.
    EXPECT_EQ(a.data[1], a.data[0] + 24);
    EXPECT_EQ(a.data[2], a.data[1] + 6);
    freePicture(&a);
    EXPECT_EQ(a.data[0], nullptr);
    freePicture(&a); // a second free is harmless

    allocPicture(&a, VIDORA_FORMAT_BGR32, 5, 3);
    EXPECT_EQ(a.linesize[0], 20);
    freePicture(&a);

    uint8_t buf[36];
    PictureDesc f;
    // The planes point into buf itself, so this descriptor must not go to freePicture.
    fillPicture(&f, buf, 99, 6, 4); // unknown codes mean YUV 4:2:0
    EXPECT_EQ(f.data[0], buf);
    EXPECT_EQ(f.data[1], buf + 24);
    EXPECT_EQ(f.data[2], buf + 30);
    EXPECT_EQ(f.linesize[2], 3);

    // A packed picture copied into a padded one lands row by row.
    for (int i = 0; i < 36; ++i)
        buf[i] = static_cast<uint8_t>(i);
    std::mt19937 rng(1);
    Padded dst(6, 4, rng);
    copyPicture(&dst.pic, buf, 0, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(dst.pic.data[0][y * dst.pic.linesize[0] + x], y * 6 + x);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            ASSERT_EQ(dst.pic.data[1][y * dst.pic.linesize[1] + x], 24 + y * 3 + x);
            ASSERT_EQ(dst.pic.data[2][y * dst.pic.linesize[2] + x], 30 + y * 3 + x);
        }
}

// Odd sizes: the decoder writes width / 2 x height / 2 chroma behind the luma,
// and the copy must take exactly those planes from a buffer of just that size.
TEST(Pictures, CopyOfOddSizedPackedPictureReadsOnlyItsPlanes)
{
    const int sizes[][2] = {{5, 3}, {7, 6}, {6, 5}};
    std::mt19937 rng(5);
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1], cw = w / 2, ch = h / 2;
        // Sized exactly: 5 x 3 needs 15 + 2 * 2 = 19 bytes, while chroma rounded up would need 27
        // and run past the end.
        std::vector<uint8_t> src(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i);
        // The target's chroma planes round up, so they can be one column or row larger than what
        // is compared below.
        Padded dst(w, h, rng);
        copyPicture(&dst.pic, src.data(), VIDORA_FORMAT_YUV420, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(dst.pic.data[0][y * dst.pic.linesize[0] + x], src[y * w + x]) << w << "x" << h;
        const size_t u0 = static_cast<size_t>(w) * h, v0 = u0 + static_cast<size_t>(cw) * ch;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                ASSERT_EQ(dst.pic.data[1][y * dst.pic.linesize[1] + x], src[u0 + y * cw + x]) << w << "x" << h;
                ASSERT_EQ(dst.pic.data[2][y * dst.pic.linesize[2] + x], src[v0 + y * cw + x]) << w << "x" << h;
            }
    }
}

TEST(MedialFilter, BoxMeanOfTheOriginalSamples)
{
    const int w = 9, h = 7;
    PictureDesc p;
    allocPicture(&p, VIDORA_FORMAT_YUV420, w, h);
    // Chroma rounds up here: 63 + 2 * 5 * 4 = 103 bytes, reached through data[0] because the
    // planes are contiguous.
    const size_t total = static_cast<size_t>(w) * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    std::mt19937 rng(3);
    for (size_t i = 0; i < total; ++i)
        p.data[0][i] = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> orig(p.data[0], p.data[0] + total);
    medialFilter(&p, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int want = orig[y * w + x];
            // The window reaches two rows down, so the last two rows keep their samples.
            if (y <= h - 3) {
                // Neighbours run on in memory: past the row end into the next row.
                int sum = 0;
                // At x = 8, y = 4 the window ends at sample 64, beyond the 63 luma samples, so it
                // takes in two chroma bytes; orig holds the chroma for this reason.
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx)
                        sum += orig[(y + dy) * w + x + dx];
                want = sum / 9;
            }
            ASSERT_EQ(p.data[0][y * w + x], want) << x << "," << y;
        }
    // Chroma untouched.
    EXPECT_EQ(0, std::memcmp(p.data[1], orig.data() + w * h, total - w * h));
    freePicture(&p);

    allocPicture(&p, VIDORA_FORMAT_YUV420, 8, 6);
    // Chroma gets the same value because windows at the end of row 3 reach into it; a flat area
    // then gives 9 * 77 / 9 = 77.
    std::memset(p.data[0], 77, 8 * 6 + 2 * 12);
    medialFilter(&p, 8, 6);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(p.data[0][i], 77);
    freePicture(&p);
}

} // namespace
