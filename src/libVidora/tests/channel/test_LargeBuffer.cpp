// The ring's memory: the pages ahead of the writer are taken on the worker
// before the writer gets there, never further ahead than asked, without
// changing a byte, and never after the buffer was given back.
#include "CLargeBuffer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Resident pages among [at, at + len).
size_t residentPages(const uint8_t* at, size_t len)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> v((len + page - 1) / page);
    if (mincore(const_cast<uint8_t*>(at), len, v.data()) != 0)
        return 0;
    size_t n = 0;
    for (unsigned char c : v)
        n += c & 1;
    return n;
}

bool allResident(const uint8_t* at, size_t len)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return residentPages(at, len) == (len + page - 1) / page;
}

// Waits (bounded) for a condition the worker brings about.
template <class F>
bool eventually(F f)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool systemTakesPagesAhead()
{
#ifdef MADV_POPULATE_WRITE
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    const bool ok = madvise(p, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(p, 4096);
    return ok;
#else
    return false;
#endif
}

TEST(LargeBuffer, TakesThePagesAheadOfTheWriterAndNoFurtherLeavingTheBytesAsWritten)
{
    if (!systemTakesPagesAhead())
        GTEST_SKIP() << "the system cannot take pages ahead (MADV_POPULATE_WRITE)";
    struct Case {
        const char* what;
        size_t size;
    };
    const Case cases[] = {
        {"huge pages past the first chunk", 9 * kMiB + 4321},
        {"one chunk and less", kMiB + 123},
    };
    for (const Case& c : cases) {
        CLargeBuffer b;
        ASSERT_TRUE(b.allocate(c.size)) << c.what;
        EXPECT_EQ(residentPages(b.data(), c.size), 0u) << c.what << ": mapping takes no page";

        // The writer is in its first frames; it will soon come up to 1 MiB
        // and some: the pages of the whole first chunk are taken.
        std::memset(b.data(), 0x5a, 10000);
        b.prefetch(std::min(c.size, kMiB + 10000));
        const size_t first = std::min(c.size, CLargeBuffer::kChunk);
        EXPECT_TRUE(eventually([&] { return allResident(b.data(), first); })) << c.what;
        if (c.size > CLargeBuffer::kChunk) {
            EXPECT_EQ(residentPages(b.data() + CLargeBuffer::kChunk, c.size - CLargeBuffer::kChunk), 0u)
                << c.what << ": nothing taken beyond the next chunk";
        }

        // The writer fills the whole buffer while the worker takes pages
        // ahead of it: every byte is as written.
        std::vector<uint8_t> want(c.size);
        for (size_t i = 0; i < c.size; ++i)
            want[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        for (size_t at = 0; at < c.size; at += 64 * 1024) {
            const size_t n = std::min<size_t>(64 * 1024, c.size - at);
            b.prefetch(at + n + CLargeBuffer::kChunk / 2);
            std::memcpy(b.data() + at, want.data() + at, n);
        }
        EXPECT_TRUE(eventually([&] { return allResident(b.data(), c.size); })) << c.what;
        EXPECT_EQ(std::memcmp(b.data(), want.data(), c.size), 0) << c.what;
    }
}

TEST(LargeBuffer, GivenBackItsPagesAreNoLongerTaken)
{
    if (!systemTakesPagesAhead())
        GTEST_SKIP() << "the system cannot take pages ahead (MADV_POPULATE_WRITE)";
    // Much asked of the worker, then given back at once: whatever is mapped
    // at the same place afterwards must not have pages taken behind its back.
    const size_t size = 256 * kMiB;
    for (int round = 0; round < 5; ++round) {
        CLargeBuffer b;
        ASSERT_TRUE(b.allocate(size));
        b.prefetch(size);
        uint8_t* const at = b.data();
        b.release();
        void* again = mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (again == MAP_FAILED)
            continue; // the place was taken by someone else meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(residentPages(static_cast<uint8_t*>(again), size), 0u) << "round " << round;
        munmap(again, size);
    }
}

} // namespace
