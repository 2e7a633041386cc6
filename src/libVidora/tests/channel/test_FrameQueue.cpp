// The channel's frame queue: its bound, its order, its spare buffers and its
// wake-up of the decode thread.
#include "CFrameQueue.h"
#include "IDateOwner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace {

FrameBuffer* take(CFrameQueue& q, int size)
{
    CFrameQueue::AcquireResult why;
    FrameBuffer* b = q.acquire(size, &why);
    EXPECT_EQ(why, b ? CFrameQueue::AcquireResult::Ok : CFrameQueue::AcquireResult::Full);
    return b;
}

TEST(FrameQueue, BoundDropsTheNextFrameAndFreesAPlaceOnPop)
{
    CFrameQueue q;
    q.setCapacity(3);
    std::vector<FrameBuffer*> pushed;
    for (int i = 0; i < 3; ++i) {
        FrameBuffer* b = take(q, 100);
        ASSERT_NE(b, nullptr);
        b->len = i;
        q.push(b);
        pushed.push_back(b);
    }
    EXPECT_EQ(q.count(), 3);
    CFrameQueue::AcquireResult why;
    EXPECT_EQ(q.acquire(100, &why), nullptr);
    EXPECT_EQ(why, CFrameQueue::AcquireResult::Full);

    FrameBuffer* first = q.pop();
    ASSERT_EQ(first, pushed[0]) << "oldest first";
    FrameBuffer* b = take(q, 100);
    ASSERT_NE(b, nullptr);
    q.push(b);
    EXPECT_EQ(q.pop(), pushed[1]);
    EXPECT_EQ(q.pop(), pushed[2]);
    EXPECT_EQ(q.pop(), b);
    EXPECT_EQ(q.pop(), nullptr);
    EXPECT_EQ(q.count(), 0);
    q.recycle(first);
    for (FrameBuffer* p : {pushed[1], pushed[2], b})
        q.recycle(p);
}

TEST(FrameQueue, ClearFreesQueuedFramesAndReportsHowMany)
{
    CFrameQueue q;
    q.setCapacity(5);
    for (int i = 0; i < 4; ++i)
        q.push(take(q, 64));
    EXPECT_EQ(q.clear(), 4);
    EXPECT_EQ(q.count(), 0);
    EXPECT_EQ(q.pop(), nullptr);
    for (int i = 0; i < 5; ++i) // the whole bound is free again
        q.push(take(q, 64));
}

TEST(FrameQueue, DoneFramesAreReusedWithinTheSpareLimits)
{
    CFrameQueue q;
    q.setCapacity(100);
    FrameBuffer* a = take(q, 5000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity, 8192) << "rounded up to a power of two";
    q.recycle(a);
    FrameBuffer* larger = take(q, 9000);
    EXPECT_EQ(larger->capacity, 16384) << "a spare too small is not used";
    FrameBuffer* again = take(q, 6000);
    EXPECT_EQ(again, a) << "a spare big enough is";
    q.recycle(again);
    freeFrameBuffer(larger); // neither queued nor a spare: the queue does not own it

    EXPECT_EQ(q.spareBytes(), 8192);

    // A buffer above the largest kept size is freed, not kept.
    FrameBuffer* big = take(q, CFrameQueue::kMaxSpareBytes + 1);
    EXPECT_EQ(big->capacity, CFrameQueue::kMaxSpareBytes + 1);
    q.recycle(big);
    EXPECT_EQ(q.spareBytes(), 8192);

    // The spares together stay within their total.
    std::vector<FrameBuffer*> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(take(q, CFrameQueue::kMaxSpareBytes));
    for (FrameBuffer* b : held)
        q.recycle(b);
    EXPECT_EQ(q.spareBytes(), 8192 + CFrameQueue::kMaxSpareBytes);
    q.freeSpares();
}

TEST(FrameQueue, SizeZeroOrLessTakesTheLargestFrame)
{
    CFrameQueue q;
    for (int size : {0, -1}) {
        FrameBuffer* b = take(q, size);
        ASSERT_NE(b, nullptr);
        EXPECT_GE(b->capacity, MAX_FRAMELEN_MAX);
        q.recycle(b);
    }
}

// The decode thread finds the queue empty, then waits; a push in between must
// not be lost, and a wake (close, refind) ends the wait without a frame.
TEST(FrameQueue, PushAfterAnEmptyPopWakesTheWaiter)
{
    CFrameQueue q;
    ASSERT_EQ(q.pop(), nullptr);
    q.push(take(q, 64));
    auto waiter = std::async(std::launch::async, [&] { q.waitForData(); });
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    q.recycle(q.pop());

    auto woken = std::async(std::launch::async, [&] { q.waitForData(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.wake();
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

} // namespace
