// CYUVShow: the two-picture pool and the show thread's hand-over.
#include "LogCapture.h"
#include "video/CYUVShow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Records what the show thread hands over; can be told to throw.
class Owner : public IYUVShowOwner {
public:
    void showPicture(YUVPicture* p) override
    {
        std::lock_guard<std::mutex> g(m);
        shown.push_back(p->timestamp);
        cv.notify_all();
        if (p->timestamp == throwOn) throw std::runtime_error("owner fault");
    }
    // Waits (bounded) until `n` pictures were shown.
    bool waitShown(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return shown.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return shown.size();
    }
    std::vector<int64_t> shown;
    int64_t throwOn = -1;
    std::mutex m;
    std::condition_variable cv;
};

YUVPicture* fill(CYUVShow& pool, int64_t ts)
{
    YUVPicture* p = pool.getValidYUV(16, 16, 1);
    if (p) p->timestamp = ts;
    return p;
}

// Takes a free picture the way the decode thread does, waiting while none is free.
YUVPicture* takeFree(CYUVShow& pool, int64_t ts)
{
    YUVPicture* p;
    while (!(p = fill(pool, ts)) && !pool.isStopped()) pool.waitValid();
    return p;
}

TEST(CYUVShow, ShowingStartsWithTheFirstPicture)
{
    CYUVShow pool;
    Owner owner;
    pool.setOwner(&owner);
    pool.allocBuffers();
    CORE::Thread show;
    show.start(pool);

    // The first picture does not wait for a second one.
    pool.putUsedYUV(fill(pool, 1));
    ASSERT_TRUE(owner.waitShown(1));
    pool.putUsedYUV(fill(pool, 2));
    ASSERT_TRUE(owner.waitShown(2));
    for (int64_t ts = 3; ts <= 6; ++ts) {
        YUVPicture* p = takeFree(pool, ts);
        ASSERT_NE(p, nullptr);
        pool.putUsedYUV(p);
        ASSERT_TRUE(owner.waitShown(static_cast<size_t>(ts)));
    }
    pool.stop();
    show.join();
    show.stop();
    EXPECT_EQ(owner.shown, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(CYUVShow, StopWakesAWaitingProducerAndTheShowThread)
{
    CYUVShow pool;
    Owner owner;
    pool.setOwner(&owner);
    pool.allocBuffers();
    CORE::Thread show;
    show.start(pool);
    YUVPicture* a = fill(pool, 1);
    YUVPicture* b = fill(pool, 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(fill(pool, 3), nullptr);

    // A producer waiting for a free picture, as the decode thread does.
    std::atomic<bool> returned{false};
    std::thread producer([&] {
        EXPECT_EQ(takeFree(pool, 3), nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    pool.stop();
    producer.join();
    EXPECT_TRUE(returned);
    show.join(); // the show thread was waiting on the used event
    show.stop();
    pool.putValidYUV(a);
    pool.putValidYUV(b);
}

TEST(CYUVShow, StopBeforeTheThreadRunsIsNotLost)
{
    CYUVShow pool;
    pool.allocBuffers();
    pool.stop();
    pool.run(); // returns at once
    // The next open arms it again.
    pool.clear();
    pool.allocBuffers();
    EXPECT_FALSE(pool.isStopped());
}

TEST(CYUVShow, OwnerFaultIsLoggedAndThePictureComesBack)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    CYUVShow pool;
    Owner owner;
    owner.throwOn = 1;
    pool.setOwner(&owner);
    pool.allocBuffers();
    CORE::Thread show;
    show.start(pool);
    pool.putUsedYUV(fill(pool, 1));
    pool.putUsedYUV(fill(pool, 2));
    ASSERT_TRUE(owner.waitShown(2));
    YUVPicture* p = takeFree(pool, 3); // the faulty picture went back to the pool
    ASSERT_NE(p, nullptr);
    pool.putUsedYUV(p);
    ASSERT_TRUE(owner.waitShown(3));
    pool.stop();
    show.join();
    show.stop();
    EXPECT_EQ(LogCapture::count(log.drain(), "VideoShow thread has a error"), 1);
}

TEST(CYUVShow, BuffersFollowSizeAndFormat)
{
    CYUVShow pool;
    pool.allocBuffers();
    struct {
        int w, h, format, bytes;
    } cases[] = {{704, 576, 1, 704 * 576 * 3 / 2}, {704, 576, 2, 704 * 576 * 4},
                 {704, 576, 3, 704 * 576 * 3},     {1920, 1080, 5, 1920 * 1080 * 3 / 2},
                 {0, 576, 1, 0}};
    for (const auto& c : cases) {
        YUVPicture* p = pool.getValidYUV(c.w, c.h, c.format);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->bufferSize, c.bytes) << c.w << "x" << c.h << " format " << c.format;
        EXPECT_EQ(p->buffer == nullptr, c.bytes == 0);
        EXPECT_EQ(p->width, c.w);
        EXPECT_EQ(p->height, c.h);
        pool.putValidYUV(pool.getValidYUV(1, 1, 1)); // rotate the other record through
        pool.putValidYUV(p);
    }
    // The same request again keeps the buffer.
    YUVPicture* p = pool.getValidYUV(64, 64, 1);
    pool.putValidYUV(p);
    const uint8_t* before = p->buffer;
    pool.putValidYUV(pool.getValidYUV(64, 64, 1));
    YUVPicture* again = pool.getValidYUV(64, 64, 1);
    EXPECT_EQ(again->buffer, before);
    pool.putValidYUV(again); // the pool frees only the records it holds
}

// A record taken as it is keeps the buffer it had (none made for it), and a
// taker that found none is woken by the next record put back.
TEST(CYUVShow, TakingARecordAsItIsKeepsItsBufferAndAReturnWakesTheTaker)
{
    CYUVShow pool;
    pool.allocBuffers();
    YUVPicture* filled = pool.getValidYUV(64, 64, 1);
    ASSERT_NE(filled, nullptr);
    const uint8_t* buffer = filled->buffer;
    pool.putValidYUV(filled);
    YUVPicture* empty = pool.takeValidYUV();
    YUVPicture* again = pool.takeValidYUV();
    ASSERT_TRUE(empty && again);
    EXPECT_EQ(empty->buffer, nullptr) << "no buffer made for a record only held";
    EXPECT_EQ(again, filled);
    EXPECT_EQ(again->buffer, buffer);
    EXPECT_EQ(again->bufferSize, 64 * 64 * 3 / 2);
    EXPECT_EQ(pool.takeValidYUV(), nullptr);

    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pool.putValidYUV(empty);
    });
    pool.waitValid(); // returns only through the put
    giver.join();
    EXPECT_EQ(pool.takeValidYUV(), empty);
    pool.putValidYUV(empty);
    pool.putValidYUV(again);
}

TEST(CYUVShow, ClearFreesBothQueues)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    CYUVShow pool;
    pool.allocBuffers();
    pool.putUsedYUV(fill(pool, 1)); // one record in each queue
    EXPECT_EQ(pool.getUsedCount(), 1);
    pool.clear();
    EXPECT_EQ(pool.getUsedCount(), 0);
    EXPECT_EQ(pool.getValidYUV(16, 16, 1), nullptr);
    EXPECT_EQ(pool.getUsedYUV(), nullptr);
    const auto lines = log.drain();
    EXPECT_EQ(LogCapture::count(lines, "---------CYUVShow::ValidYUV-------- "), 1);
    EXPECT_EQ(LogCapture::count(lines, "---------CYUVShow::UsedYUV-------- "), 1);
}

} // namespace
