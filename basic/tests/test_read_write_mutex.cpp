#include "Basic.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ZK_LIB;
using namespace basic_test;

namespace {

// A thread that enters as a reader, then leaves when told.
struct Reader {
    CReadWriteMutex& rw;
    COSEvent leave;
    std::atomic<int> inside{0};
    std::thread t;
    explicit Reader(CReadWriteMutex& m) : rw(m) {
        CreateEventExA(leave, 0, 0);
        t = std::thread([this] {
            rw.Read(false);
            inside = 1;
            WaitForSingleObjectEx(leave, INFINITE_EX);
            inside = 0;
            rw.UnRead();
        });
        WaitUntil([this] { return inside.load() == 1; });
    }
    void Leave() {
        SetEventEx(leave);
        t.join();
    }
};

}  // namespace

TEST(ReadWriteMutex, WriterWaitsUntilTheLastOfSeveralReadersLeaves) {
    CReadWriteMutex rw;
    Reader first(rw);   // takes the access lock
    Reader second(rw);  // only counts
    ASSERT_EQ(1, first.inside.load());
    ASSERT_EQ(1, second.inside.load());

    std::atomic<int> writing{0};
    std::thread writer([&] {
        rw.Write(true);
        writing = 1;
        rw.UnWrite();
    });
    Settle();
    EXPECT_EQ(0, writing.load());
    first.Leave();  // the thread that took the access lock is gone...
    Settle();
    EXPECT_EQ(0, writing.load()) << "writer entered beside a reader";
    second.Leave();  // ...and the last reader, on another thread, releases it
    writer.join();
    EXPECT_EQ(1, writing.load());
}

TEST(ReadWriteMutex, WriterExcludesReadersAndMayReenter) {
    CReadWriteMutex rw;
    rw.Write(true);
    rw.Write(true);  // recursive on the writer's thread
    std::atomic<int> reading{0};
    std::thread reader([&] {
        rw.Read(false);
        reading = 1;
        rw.UnRead();
    });
    rw.UnWrite();
    Settle();
    EXPECT_EQ(0, reading.load());
    rw.UnWrite();
    reader.join();
    EXPECT_EQ(1, reading.load());
}

TEST(ReadWriteMutexLock, ScopedModesLockNowOrLaterAndUnlockOnlyWhatTheyHold) {
    CReadWriteMutex rw;
    {
        CReadWriteMutexLock r1(rw);  // reader, locked now
        CReadWriteMutexLock r2(rw, false, true);
        CReadWriteMutexLock idle(rw, true, false);  // writer, not locked: destructor leaves it alone
    }
    {
        CReadWriteMutexLock w(rw, true);
        std::atomic<int> reading{0};
        std::thread reader([&] {
            CReadWriteMutexLock r(rw);
            reading = 1;
        });
        Settle(30);
        EXPECT_EQ(0, reading.load());
        w.Unlock();
        reader.join();
        EXPECT_EQ(1, reading.load());
        w.Lock(false);  // now a reader
        CReadWriteMutexLock other(rw, false);  // readers share
    }
    std::thread([&] {
        CReadWriteMutexLock w(rw, true);  // would hang if anything were left held
    }).join();
}

// Lock(false) on a locker makes it a reader that does not own the access lock:
// after it leaves while another reader is still inside, its own thread must
// not be able to write.
TEST(ReadWriteMutexLock, ReaderLockLeavesNoOwnerBehindForItsThread) {
    CReadWriteMutex rw;
    CReadWriteMutexLock mine(rw, false, false);
    mine.Lock(false);
    Reader other(rw);
    mine.Unlock();

    std::atomic<int> writing{0};
    // Write() on this thread must wait for `other`; run the release from a
    // helper so the wait can end.
    std::thread releaser([&] {
        Settle();
        EXPECT_EQ(0, writing.load()) << "writer got in beside a reader";
        other.Leave();
    });
    rw.Write(true);
    writing = 1;
    rw.UnWrite();
    releaser.join();
}

TEST(ReadWriteMutex, ReadersShareWritersExclude) {
    CReadWriteMutex rw;
    long a = 0, b = 0;  // a writer keeps a == b; readers must never see them differ
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                CReadWriteMutexLock r(rw);
                if (a != b) ++torn;
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 3000; ++i) {
            CReadWriteMutexLock w(rw, true);
            ++a;
            ++b;
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(3000, a);
}
