// The package digest: one read of the file for a whole batch of uploads.
#include "CPackageInfo.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tevra::sdk;

namespace {

// The process id keeps two runs of the tests at the same time from writing to each other's files.
std::string tempPath(const char* name)
{
    return testing::TempDir() + "/" + name + "_" + std::to_string(getpid());
}

// The fixed seed gives the same bytes on each run. They are returned so that the expected digest
// comes from memory, not from reading the file back.
std::vector<uint8_t> writeRandomFile(const std::string& path, size_t size, unsigned seed)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(seed);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return bytes;
}

// Reference digest in one call to OpenSSL, independent of the code under test.
std::array<uint8_t, 32> sha256(const std::vector<uint8_t>& bytes)
{
    std::array<uint8_t, 32> d{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

} // namespace

// Eight uploads of a batch start together: the file is hashed once, and every
// one of them gets the right digest.
TEST(PackageInfo, BatchStartingTogetherHashesTheFileOnce)
{
    const std::string path = tempPath("pkg_batch");
    // 24 << 20 is 25,165,824 bytes, enough work for the eight calls to overlap.
    const auto bytes = writeRandomFile(path, 24u << 20, 1);
    // The counter runs on across tests in the process, so only the difference counts.
    const unsigned before = packageHashPasses();
    constexpr int kUploads = 8;
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock.
    std::vector<std::optional<PackageInfo>> got(kUploads);
    std::latch start(kUploads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kUploads; ++i)
        threads.emplace_back([&, i] {
            // Each thread has its own descriptor, so the shared pass must be found by the file and
            // not by the descriptor number.
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            start.arrive_and_wait();
            PackageError err = PackageError::None;
            got[static_cast<size_t>(i)] = packageInfo(fd, err);
            close(fd);
        });
    // Both the results and the counter are read only after the joins, when no thread writes any
    // more.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(packageHashPasses() - before, 1u);
    const auto want = sha256(bytes);
    for (const auto& info : got) {
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->size, bytes.size());
        EXPECT_EQ(info->sha256, want);
    }
    std::remove(path.c_str());
}

// A package rewritten between two batches is hashed again.
TEST(PackageInfo, RewrittenFileIsHashedAgain)
{
    const std::string path = tempPath("pkg_rewritten");
    writeRandomFile(path, 100000, 2);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    PackageError err = PackageError::None;
    ASSERT_TRUE(packageInfo(fd, err).has_value());
    close(fd);
    // One byte longer and from another seed: a result kept from the first file would fail on size
    // and on digest.
    const auto second = writeRandomFile(path, 100001, 3);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto info = packageInfo(fd, err);
    close(fd);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, second.size());
    EXPECT_EQ(info->sha256, sha256(second));
    std::remove(path.c_str());
}

// A pipe is a valid descriptor but no regular file. Its write end stays open during the call, so
// an attempt to read from it would block instead of seeing the end.
TEST(PackageInfo, SomethingOtherThanAFileIsRefused)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    PackageError err = PackageError::None;
    EXPECT_FALSE(packageInfo(fds[0], err).has_value());
    EXPECT_EQ(err, PackageError::Open);
    close(fds[0]);
    close(fds[1]);
}
