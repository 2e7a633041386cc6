/*
 * Exercises threads, events and the mutex with real threads instead of mocks. A test that needs a
 * second thread defines a small Runnable, starts it, joins it and then checks what it left in its
 * fields or in a shared counter. The runnables, events and threads are locals of the test, so the
 * join also keeps a running thread from using an object that has gone out of scope.
 */
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "Bastra.h"

namespace {

// With a gate set, run() blocks until the test signals it, so the test can look at a thread that
// has surely not finished.
struct Counter : CORE::Runnable {
    std::atomic<int> runs{0};
    CORE::Event* gate = nullptr;
    void run() override
    {
        if (gate)
            gate->wait();
        ++runs;
    }
};

TEST(Thread, LifecycleAndRestart)
{
    CORE::Thread t;
    EXPECT_FALSE(t.isRunning());
    t.join(); // never started: returns at once

    // Auto-reset: the wait of the first run uses the signal up, which is why the second start
    // needs a set() of its own.
    CORE::Event gate(true);
    Counter body;
    body.gate = &gate;
    t.setPriority(2);
    t.start(body);
    EXPECT_TRUE(t.isRunning());
    gate.set();
    t.join();
    EXPECT_EQ(body.runs, 1);
    // Finished but not stopped: still "running" until stop(), as callers expect.
    EXPECT_TRUE(t.isRunning());
    t.stop();
    EXPECT_FALSE(t.isRunning());
    t.join(); // already joined: at once

    // The same object runs again (channels are reopened).
    gate.set();
    // The gate was set before this thread exists; the event remembers it, so run() passes whenever
    // it gets there.
    t.start(body);
    t.join();
    t.stop();
    EXPECT_EQ(body.runs, 2);
}

TEST(Thread, RunnableMayStopAndJoinItself)
{
    struct SelfStopper : CORE::Runnable {
        CORE::Thread* self = nullptr;
        void run() override
        {
            self->join(); // must not deadlock
            self->stop();
        }
    } body;
    CORE::Thread t;
    body.self = &t;
    t.start(body);
    t.join();
    EXPECT_FALSE(t.isRunning());
}

TEST(Thread, ExceptionInRunDoesNotEndTheProcess)
{
    struct Thrower : CORE::Runnable {
        // An int is no std::exception, so a handler for that type alone would let it through.
        void run() override { throw 42; }
    } body;
    CORE::Thread t;
    t.start(body);
    t.join();
    SUCCEED();
}

TEST(Event, AutoResetReleasesOneWaitAndRemembersOneSet)
{
    CORE::Event e(true);
    EXPECT_FALSE(e.tryWait(0));
    e.set();
    e.set(); // two sets without a waiter count once
    EXPECT_TRUE(e.tryWait(0));
    EXPECT_FALSE(e.tryWait(10));

    // Two waiters, one set: exactly one is released.
    std::atomic<int> released{0};
    struct Waiter : CORE::Runnable {
        CORE::Event* e;
        std::atomic<int>* released;
        void run() override
        {
            // The timeout lets the waiter that is not released finish too; with an endless wait
            // one of the joins below would hang.
            if (e->tryWait(300))
                ++*released;
        }
    } a, b;
    a.e = b.e = &e;
    a.released = b.released = &released;
    CORE::Thread ta, tb;
    ta.start(a);
    tb.start(b);
    CORE::Thread::sleep(50);
    e.set();
    ta.join();
    tb.join();
    EXPECT_EQ(released, 1);
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    CORE::Event e(false);
    e.set();
    EXPECT_TRUE(e.tryWait(0));
    EXPECT_TRUE(e.tryWait(0));
    e.reset();
    EXPECT_FALSE(e.tryWait(0));
}

TEST(Mutex, ReentrantForTheOwnerExclusiveForOthers)
{
    CORE::Mutex m;
    CORE::Mutex::ScopedLock outer(m);
    {
        CORE::Mutex::ScopedLock inner(m); // the owner may take it again
        struct Prober : CORE::Runnable {
            CORE::Mutex* m;
            // Starts as true so that a probe that never ran fails the test.
            bool got = true;
            void run() override
            {
                got = m->tryLock();
                if (got)
                    m->unlock();
            }
        } probe;
        probe.m = &m;
        CORE::Thread t;
        // The probe needs its own thread: tryLock() on this one would succeed, since the owner may
        // lock again.
        t.start(probe);
        t.join();
        EXPECT_FALSE(probe.got);
    }
}

} // namespace
