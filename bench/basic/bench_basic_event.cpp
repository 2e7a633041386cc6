// Ping-pong between two threads on two auto-reset events (set -> the other
// wakes and sets back), against the same ping-pong built on
// std::condition_variable.
// Reference and why it is fair: the condition-variable event is what one
// writes with the standard library for the same job (a flag under a mutex,
// a wait that clears it); both sides run the same two threads, the same
// number of round trips, in interleaved rounds whose order alternates.
#include "Basic.h"
#include "BenchHarness.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr long kRoundTrips = 20000;

// The reference: an auto-reset event made of a mutex, a flag and a condition
// variable, as one would write it with the standard library.
struct CvEvent {
    std::mutex m;
    std::condition_variable cv;
    bool raised = false;
    void Set() {
        {
            std::lock_guard<std::mutex> g(m);
            raised = true;
        }
        cv.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return raised; });
        raised = false;
    }
};

template <class Set, class Wait>
double PingPong(Set set, Wait wait) {
    std::thread partner([&] {
        for (long i = 0; i < kRoundTrips; ++i) {
            wait(0);
            set(1);
        }
    });
    const double ns = bench::NsPerOp(kRoundTrips, [&] {
        set(0);
        wait(1);
    });
    partner.join();
    return ns;
}

}  // namespace

int main() {
    ZK_LIB::COSEvent ev[2];
    ZK_LIB::CreateEventExA(ev[0], 0, 0);
    ZK_LIB::CreateEventExA(ev[1], 0, 0);
    CvEvent cv[2];

    const bench::Pair p = bench::Interleave(
        9,
        [&] {
            return PingPong([&](int i) { ZK_LIB::SetEventEx(ev[i]); },
                            [&](int i) { ZK_LIB::WaitForSingleObjectEx(ev[i], ZK_LIB::INFINITE_EX); });
        },
        [&] { return PingPong([&](int i) { cv[i].Set(); }, [&](int i) { cv[i].Wait(); }); });

    std::printf("bench_basic_event: median of 9 interleaved rounds of %ld round trips\n", kRoundTrips);
    bench::Report("bench_basic_event", "COSEvent ping-pong round trip", "ns", "condition_variable ping-pong", p, 1.0);
    return 0;
}
