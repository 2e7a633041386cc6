/*
 * Exercises the lock classes, their scoped lockers, the atomic counters, IReferable and the tick
 * count. Exclusion is mostly shown from a second thread: it tries to enter while the first still
 * holds the lock, Settle gives it time to get in wrongly, and an atomic flag tells whether it did.
 * Flags that a helper sets just before releasing show the reverse, that a blocked acquisition
 * returned only after that release.
 */
#include "Basic.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace ZK_LIB;
using namespace basic_test;

// Probe from another thread: would an owned acquisition get in right now?
static bool OtherThreadCouldEnter(CCriticalSection& cs) {
    // Must run on a new thread, since the owner's own TryEnter would succeed by recursion. join()
    // finishes before got is read, so a plain bool is enough.
    bool got = false;
    std::thread([&] {
        got = cs.TryEnter();
        if (got) cs.Leave();
    }).join();
    return got;
}

TEST(Mutex, OwnerlessLockIsReleasedByAnotherThreadAndASecondAcquisitionWaits) {
    Mutex m;
    m.Lock(false);
    std::thread([&] { m.UnLock(); }).join();  // released by a thread that never took it

    m.Lock(false);
    std::atomic<int> releasedByOther{0};
    std::thread other([&] {
        Settle();
        // Set before UnLock, so the waiting Lock(false) can only return once the value is 1; set
        // after it, the check could read 0.
        releasedByOther = 1;
        m.UnLock();
    });
    m.Lock(false);  // the same thread again: waits for the other thread's release
    EXPECT_EQ(1, releasedByOther.load());
    m.UnLock();
    other.join();

    // Nor does an owned acquisition by the locking thread recurse into it.
    m.Lock(false);
    std::atomic<int> released{0};
    std::thread other2([&] {
        Settle();
        released = 1;
        m.UnLock();
    });
    m.Lock(true);
    EXPECT_EQ(1, released.load());
    m.UnLock();
    other2.join();
}

TEST(Mutex, OwnedLockIsRecursiveAndHeldUntilTheLastRelease) {
    Mutex m;
    m.Lock(true);
    m.Lock(true);
    EXPECT_TRUE(m.TryLock(123));  // a third level, taken without waiting by the owner
    std::atomic<int> inside{0};
    std::thread other([&] {
        m.Lock(true);
        inside = 1;
        m.UnLock();
    });
    // Three acquisitions need three releases. The helper must still be outside at levels 3, 2 and
    // 1, and gets in after the last UnLock.
    for (int level = 3; level > 0; --level) {
        Settle(30);
        EXPECT_EQ(0, inside.load()) << "entered with " << level << " levels still held";
        m.UnLock();
    }
    other.join();
    EXPECT_EQ(1, inside.load());
}

TEST(Lock, ScopedAndRecursiveLockersHoldExactlyTheirScope) {
    CCriticalSection cs;
    {
        CCSLock outer(cs);
        {
            CCSLock inner(cs);  // recursion on the owner's thread
            EXPECT_FALSE(OtherThreadCouldEnter(cs));
        }
        EXPECT_FALSE(OtherThreadCouldEnter(cs));
    }
    EXPECT_TRUE(OtherThreadCouldEnter(cs));

    RXMutex rx;
    EXPECT_EQ(0, rx.Lock());
    EXPECT_EQ(0, rx.Lock());
    std::atomic<int> inside{0};
    std::thread other([&] {
        rx.Lock();
        inside = 1;
        rx.UnLock();
    });
    // The first of two releases leaves one level held, so the helper must still be waiting after
    // the pause.
    EXPECT_EQ(0, rx.UnLock());
    Settle(30);
    EXPECT_EQ(0, inside.load());
    EXPECT_EQ(0, rx.UnLock());
    other.join();
    EXPECT_EQ(1, inside.load());

    Mutex m;
    {
        CAutoLock a(&m);
        CAutoLock b(&m);
        CAutoLock none(nullptr);
    }
    std::thread([&] {
        m.Lock(true);
        m.UnLock();
    }).join();  // would hang if a level were left held
}

// Each kind of lock keeps a plain counter exact under contention (TSan also
// checks that the lock orders the accesses).
TEST(Lock, EveryKindExcludesConcurrentHolders) {
    struct Case {
        const char* name;
        std::function<void()> lock, unlock;
    };
    Mutex owned, ownerless, tryLocked;
    RXMutex rx;
    CCriticalSection cs;
    const Case cases[] = {
        {"Lock(true)", [&] { owned.Lock(true); }, [&] { owned.UnLock(); }},
        {"Lock(false)", [&] { ownerless.Lock(false); }, [&] { ownerless.UnLock(); }},
        {"TryLock", [&] { tryLocked.TryLock(0); }, [&] { tryLocked.UnLock(); }},
        {"RXMutex", [&] { rx.Lock(); }, [&] { rx.UnLock(); }},
        {"CCSLock", [&] { cs.Enter(); }, [&] { cs.Leave(); }},
    };
    for (const Case& c : cases) {
        // A plain long, so lost updates show: 4 threads times 5000 rounds reach 20000 only if no
        // read-add-write step overwrites another.
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 5000; ++i) {
                    c.lock();
                    counter = counter + 1;
                    c.unlock();
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(20000, counter) << c.name;
    }
}

TEST(AtomicCount, RefAndDerefReportZeroCrossings) {
    // The results follow the new value: ref() reaching 1 and deref() reaching 0 give true, while
    // deref() to -1 and ref() back to 0 give false.
    AtomicCount c;
    EXPECT_TRUE(c.ref());     // 1
    EXPECT_TRUE(c.deref());   // 0
    EXPECT_FALSE(c.deref());  // -1
    EXPECT_FALSE(c.ref());    // back to 0
    EXPECT_TRUE(c.ref());     // 1
}

TEST(AtomicCount, ConcurrentRefsAndDerefsBalance) {
    AtomicCount c;
    // Joins its four threads before returning, so all 40000 refs are done before the first deref
    // and the count cannot touch zero early.
    auto run = [](auto body) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(body);
        for (auto& t : threads) t.join();
    };
    run([&] {
        for (int i = 0; i < 10000; ++i) c.ref();
    });
    std::atomic<int> zeroCrossings{0};
    run([&] {
        for (int i = 0; i < 10000; ++i)
            if (c.deref()) ++zeroCrossings;
    });
    EXPECT_EQ(1, zeroCrossings.load());  // exactly one holder saw the last reference go
    EXPECT_TRUE(c.ref());
    EXPECT_TRUE(c.deref());
}

TEST(Interlocked, IncrementDecrementReturnTheNewValueAndSetStores) {
    int32_t v = 41;
    EXPECT_EQ(42, InterlockedIncrementEx(&v));
    EXPECT_EQ(41, InterlockedDecrementEx(&v));
    InterlockedSetEx(&v, -7);
    EXPECT_EQ(-7, v);
    // Overflow must wrap around rather than be undefined: INT32_MAX + 1 gives INT32_MIN.
    int32_t wrap = INT32_MAX;
    EXPECT_EQ(INT32_MIN, InterlockedIncrementEx(&wrap));

    int32_t shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrementEx(&shared);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(40000, shared);
}

TEST(Referable, CopyStartsWithAFreshCount) {
    struct Item : IReferable {};
    Item a;
    a.ref();
    a.ref();
    // Had the copy taken over a's count of 2, b.deref() would go 3 -> 2 and return false.
    Item b(a);
    EXPECT_TRUE(b.ref());
    EXPECT_TRUE(b.deref());   // b went 1 -> 0 on its own count
    EXPECT_FALSE(a.deref());  // a still had 2
    EXPECT_TRUE(a.deref());
}

TEST(TickCount, AdvancesInMilliseconds) {
    const unsigned long t0 = GetTickCountEx();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Subtracting and then cutting to 32 bits keeps the difference right across the tick wrap:
    // from 0xFFFFFFF0 to 0x0000000E is 30.
    const uint32_t d = static_cast<uint32_t>(GetTickCountEx() - t0);
    EXPECT_GE(d, 29u);
    EXPECT_LT(d, 5000u);
    // unsigned long may have 64 bits, yet the value must stay within 32.
    EXPECT_LE(GetTickCountEx(), 0xFFFFFFFFUL);
}
