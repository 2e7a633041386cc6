// Files written by the picture utilities, read back by ImageMagick.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SmallDisk.h"
#include "video/YUVDrawFun.h"

#include <cerrno>
#include <dirent.h>

namespace {

std::string tempPath(const char* name)
{
    return ::testing::TempDir() + "vidora_pic_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Bottom-up BGR pixels whose colour says where they are.
std::vector<uint8_t> patternBgr(int w, int h)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int row = 0; row < h; ++row) // stored row; picture row = h - 1 - row
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(row) * w + x) * 3];
            const int y = h - 1 - row;
            p[0] = static_cast<uint8_t>(40 + 3 * x);       // B
            p[1] = static_cast<uint8_t>(60 + 2 * y);       // G
            p[2] = static_cast<uint8_t>(200 - x - y);      // R
        }
    return px;
}

// Top-down RGB of the same pattern, as an image reader gives it.
std::vector<uint8_t> patternRgb(int w, int h)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(200 - x - y);
            p[1] = static_cast<uint8_t>(60 + 2 * y);
            p[2] = static_cast<uint8_t>(40 + 3 * x);
        }
    return px;
}

std::string decodeRgb(const std::string& path)
{
    return run("convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
}

TEST(SaveBmpFile, HeaderPaddingAndPixels)
{
    const struct {
        int w, h;
        uint32_t fileSize, imageSize;
    } cases[] = {{4, 2, 78, 24}, {3, 2, 78, 24}, {5, 3, 54 + 3 * 16, 48}, {1, 1, 58, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string path = tempPath("p.bmp");
        const auto px = patternBgr(c.w, c.h);
        saveBmpFile(path.c_str(), px.data(), c.w, c.h);
        const auto b = readFile(path);
        ASSERT_EQ(b.size(), c.fileSize);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(le32(b, 2), c.fileSize);
        EXPECT_EQ(le32(b, 6), 0u);
        EXPECT_EQ(le32(b, 10), 54u);
        EXPECT_EQ(le32(b, 14), 40u);
        EXPECT_EQ(le32(b, 18), static_cast<uint32_t>(c.w));
        EXPECT_EQ(le32(b, 22), static_cast<uint32_t>(c.h));
        EXPECT_EQ(b[26] | b[27] << 8, 1);
        EXPECT_EQ(b[28] | b[29] << 8, 24);
        EXPECT_EQ(le32(b, 30), 0u);
        EXPECT_EQ(le32(b, 34), c.imageSize);
        for (size_t i = 38; i < 54; ++i)
            EXPECT_EQ(b[i], 0) << i;
        const size_t stride = c.imageSize / c.h, row = static_cast<size_t>(c.w) * 3;
        for (int r = 0; r < c.h; ++r) {
            EXPECT_EQ(0, std::memcmp(&b[54 + r * stride], &px[r * row], row));
            for (size_t k = row; k < stride; ++k)
                EXPECT_EQ(b[54 + r * stride + k], 0);
        }
        // An independent reader sees the picture the right way up.
        const auto want = patternRgb(c.w, c.h);
        EXPECT_EQ(decodeRgb(path), std::string(want.begin(), want.end()));
        std::remove(path.c_str());
    }
}

TEST(SaveBmpFile, UnopenableFileWritesNothing)
{
    const auto px = patternBgr(4, 2);
    saveBmpFile("/nonexistent-dir/x.bmp", px.data(), 4, 2);
    struct stat st;
    EXPECT_NE(::stat("/nonexistent-dir/x.bmp", &st), 0);
}

// Names in a folder, dot files aside.
std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A disk with too little room: each writer reports ENOSPC and leaves neither
// its file nor a temporary one; a picture already at the path stays whole.
// With room, the same calls write complete files. Needs root (small tmpfs).
TEST(PictureFiles, FullDiskLeavesNoFileAndKeepsTheOldOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    teststreams::SmallDisk disk(tempPath("small"), 2048);
    ASSERT_TRUE(disk.mounted());
    const int w = 704, h = 576;
    // Noise: JPEG cannot squeeze it below the room left.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    uint32_t x = 12345;
    for (auto& b : px) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    for (const char* name : {"snap.bmp", "snap.jpg"}) {
        SCOPED_TRACE(name);
        const bool jpeg = std::strstr(name, ".jpg") != nullptr;
        const std::string path = disk.dir() + "/" + name;
        auto write = [&] {
            std::vector<uint8_t> copy = px; // the JPEG writer flips its pixels
            return jpeg ? saveJpegFile(path.c_str(), copy.data(), w, h)
                        : saveBmpFile(path.c_str(), copy.data(), w, h);
        };
        ASSERT_TRUE(disk.leaveFree(100 * 1024));
        errno = 0;
        EXPECT_FALSE(write());
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_TRUE(listDir(disk.dir()).empty()) << listDir(disk.dir()).front();

        // With room: a whole file; then, the disk full again, that file stays.
        ASSERT_TRUE(disk.leaveFree(1800 * 1024));
        ASSERT_TRUE(write());
        const auto before = readFile(path);
        if (!jpeg)
            EXPECT_EQ(before.size(), 54u + w * h * 3);
        else
            EXPECT_EQ(run("identify -format '%m %w %h' '" + path + "'"), "JPEG 704 576");
        std::string filler = disk.dir() + "/more";
        ASSERT_EQ(std::system(("fallocate -l $(( $(stat -f -c '%a*%S' '" + disk.dir() + "') - 65536 )) '" +
                               filler + "'").c_str()),
                  0);
        EXPECT_FALSE(write());
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(listDir(disk.dir()).size(), 2u) << "a temporary file was left";
    }
}

TEST(SaveJpegFile, DimensionsAndPixelsWithinJpegTolerance)
{
    const int w = 64, h = 48;
    const std::string path = tempPath("p.jpg");
    auto px = patternBgr(w, h);
    ASSERT_TRUE(saveJpegFile(path.c_str(), px.data(), w, h));
    // The caller's pixels are now top-down RGB.
    const auto want = patternRgb(w, h);
    EXPECT_EQ(px, want);
    EXPECT_EQ(run("identify -format '%m %w %h' '" + path + "'"), "JPEG 64 48");
    const std::string got = decodeRgb(path);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<uint8_t>(got[i]) - static_cast<int>(want[i])));
    EXPECT_LE(worst, 6);
    // Quality 100: every quantiser is 1.
    EXPECT_EQ(run("identify -format '%Q' '" + path + "'"), "100");
    std::remove(path.c_str());
}

TEST(SaveJpegFile, FailuresReturnFalse)
{
    auto px = patternBgr(4, 2);
    EXPECT_FALSE(saveJpegFile("/nonexistent-dir/x.jpg", px.data(), 4, 2));
    struct stat st;
    EXPECT_NE(::stat("/nonexistent-dir/x.jpg", &st), 0);
    EXPECT_EQ(px, patternRgb(4, 2)); // flipped and swapped all the same

    const std::string path = tempPath("z.jpg");
    EXPECT_FALSE(saveJpegFile(path.c_str(), nullptr, 4, 2));
    EXPECT_FALSE(saveJpegFile(path.c_str(), px.data(), 0, 2));
    EXPECT_FALSE(saveJpegFile(path.c_str(), px.data(), 4, 0));
    // libjpeg refuses a picture wider than it can code: abandoned, not a crash.
    std::vector<uint8_t> wide(70000 * 3);
    EXPECT_FALSE(saveJpegFile(path.c_str(), wide.data(), 70000, 1));
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "an abandoned JPEG left a file";
    std::remove(path.c_str());
}

} // namespace
