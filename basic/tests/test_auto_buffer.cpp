/*
 * Pins down how CAutoBuffer's factories size, fill and own their storage, and how its count
 * decides who deletes it. Except in the hand-counted last test, buffers that are made go into a
 * Held, which refs them at once and deletes on the deref that returns true, so a failing ASSERT
 * still frees them. Refused requests must yield null.
 */
#include "Basic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ZK_LIB;

namespace {

// Takes the creator's reference and drops it again on scope exit.
struct Held {
    CAutoBuffer* b;
    explicit Held(CAutoBuffer* buf) : b(buf) {
        if (b) b->ref();
    }
    ~Held() {
        // deref() returns true on the release that takes the count to zero, and that caller must
        // delete. With one holder: ref 0 -> 1, deref 1 -> 0, delete.
        if (b && b->deref()) delete b;
    }
    // Needs a buffer with storage: the explicit length keeps embedded zeros, but GetBuf() must not
    // be null.
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(b->GetBuf()), b->BufferSize()); }
};

}  // namespace

TEST(AutoBuffer, FactoriesRefuseUnusableSizesAndPointers) {
    const char* abc = "abc";
    struct Case {
        const char* what;
        CAutoBuffer* made;
    };
    // The last row asks for 0x7FFFFFFF + 1 bytes, one more than an int can hold. The null B row is
    // refused because its size is 2; a null B of size 0 is accepted further down.
    const Case cases[] = {
        {"copy, size 0", CAutoBuffer::CreateBuffer(0, abc)},
        {"copy, size -5", CAutoBuffer::CreateBuffer(-5, abc)},
        {"adopt, size 0", CAutoBuffer::CreateBufferEx(0, nullptr, false)},
        {"join, first size 0", CAutoBuffer::CreateBufferEx(0, 2, abc, "xy")},
        {"join, first size negative", CAutoBuffer::CreateBufferEx(-1, 2, abc, "xy")},
        {"join, second size negative", CAutoBuffer::CreateBufferEx(3, -2, abc, "xy")},
        {"join, null B with bytes", CAutoBuffer::CreateBufferEx(3, 2, abc, nullptr)},
        {"join, total beyond int", CAutoBuffer::CreateBufferEx(0x7FFFFFFF, 1, abc, "x")},
    };
    for (const Case& c : cases) EXPECT_EQ(nullptr, c.made) << c.what;
}

TEST(AutoBuffer, CopyHoldsTheBytesFollowedByAnUncountedZero) {
    char src[] = {'a', 'b', 'c'};
    Held h(CAutoBuffer::CreateBuffer(3, src));
    ASSERT_NE(nullptr, h.b);
    src[0] = 'X';  // a copy, not a view
    EXPECT_EQ("abc", h.Bytes());
    EXPECT_EQ(3u, h.b->BufferSize());
    EXPECT_EQ(0, h.b->GetBuf()[3]);

    Held same(CAutoBuffer::CreateBufferEx(3, "xyz", true));
    ASSERT_NE(nullptr, same.b);
    EXPECT_EQ("xyz", same.Bytes());
    EXPECT_EQ(0, same.b->GetBuf()[3]);
}

TEST(AutoBuffer, CopyOrJoinOfNullDataHasASizeButNoStorage) {
    Held copy(CAutoBuffer::CreateBuffer(16, nullptr));
    ASSERT_NE(nullptr, copy.b);
    EXPECT_EQ(nullptr, copy.b->GetBuf());
    EXPECT_EQ(16u, copy.b->BufferSize());

    // The sizes still add up, 4 + 2 = 6, although a null A means nothing is stored.
    Held join(CAutoBuffer::CreateBufferEx(4, 2, nullptr, "xy"));
    ASSERT_NE(nullptr, join.b);
    EXPECT_EQ(nullptr, join.b->GetBuf());
    EXPECT_EQ(6u, join.b->BufferSize());

    // B is never read when A is null, so a null B is no error there.
    Held joinNoB(CAutoBuffer::CreateBufferEx(4, 2, nullptr, nullptr));
    ASSERT_NE(nullptr, joinNoB.b);
    EXPECT_EQ(nullptr, joinNoB.b->GetBuf());
    EXPECT_EQ(6u, joinNoB.b->BufferSize());
}

TEST(AutoBuffer, AdoptTakesOverTheArrayOrMakesZeroes) {
    auto* mine = new unsigned char[3]{'q', 'r', 's'};
    Held adopted(CAutoBuffer::CreateBufferEx(3, mine, false));
    ASSERT_NE(nullptr, adopted.b);
    EXPECT_EQ(mine, adopted.b->GetBuf());  // not copied; freed by the buffer (ASan checks)
    EXPECT_EQ("qrs", adopted.Bytes());

    Held zeroes(CAutoBuffer::CreateBufferEx(4, nullptr, false));
    ASSERT_NE(nullptr, zeroes.b);
    EXPECT_EQ(std::string(4, '\0'), zeroes.Bytes());
}

TEST(AutoBuffer, JoinPutsBFirstThenAThenAZero) {
    // Sizes are passed as A then B, but the bytes land as B then A: "xy" at offset 0, "abc" at
    // offset 2, the zero at 5.
    Held h(CAutoBuffer::CreateBufferEx(3, 2, "abc", "xy"));
    ASSERT_NE(nullptr, h.b);
    EXPECT_EQ("xyabc", h.Bytes());
    EXPECT_EQ(5u, h.b->BufferSize());
    EXPECT_EQ(0, h.b->GetBuf()[5]);

    Held noB(CAutoBuffer::CreateBufferEx(3, 0, "abc", nullptr));
    ASSERT_NE(nullptr, noB.b);
    EXPECT_EQ("abc", noB.Bytes());
}

TEST(AutoBuffer, LastHolderDeletes) {
    CAutoBuffer* b = CAutoBuffer::CreateBuffer(2, "hi");
    ASSERT_NE(nullptr, b);
    b->ref();
    b->ref();
    EXPECT_FALSE(b->deref());
    EXPECT_TRUE(b->deref());  // ASan reports a leak or double free if this is wrong
    delete b;
}
