// Uncontended lock/unlock pairs of Basic's Mutex against the standard
// library's locks and a semaphore.
// References and why they are fair: Lock(true) is an owned, recursive lock,
// so its peer is std::recursive_mutex (goal); std::mutex, the lock most code
// uses, does less (no owner, no recursion count) and is printed beside it so
// that the recursive peer cannot hide what a plain lock costs. Lock(false)
// is an ownerless lock any thread may release, a binary semaphore, so its
// peer is a sem_t wait/post pair. Sides run in interleaved rounds whose order
// alternates, with a second thread alive (see below).
#include "Basic.h"
#include "BenchHarness.h"

#include <chrono>
#include <mutex>
#include <semaphore.h>
#include <thread>

namespace {

constexpr long kIters = 2000000;
constexpr int kRounds = 15;

template <class Lock, class Unlock>
double Pairs(Lock lock, Unlock unlock) {
    return bench::NsPerOp(kIters, [&] {
        lock();
        unlock();
    });
}

}  // namespace

int main() {
    // glibc drops the lock prefix from its mutex and semaphore operations
    // while a process has a single thread; Basic's locks exist for
    // multithreaded programs, so compare them with a second thread alive.
    std::thread idle([] { std::this_thread::sleep_for(std::chrono::seconds(120)); });
    idle.detach();

    ZK_LIB::Mutex owned, ownerless;
    std::recursive_mutex rmx;
    std::mutex mx;
    sem_t sem;
    sem_init(&sem, 0, 1);

    auto ownedPairs = [&] { return Pairs([&] { owned.Lock(true); }, [&] { owned.UnLock(); }); };
    auto ownerlessPairs = [&] { return Pairs([&] { ownerless.Lock(false); }, [&] { ownerless.UnLock(); }); };
    const bench::Pair recursive =
        bench::Interleave(kRounds, ownedPairs, [&] { return Pairs([&] { rmx.lock(); }, [&] { rmx.unlock(); }); });
    const bench::Pair plain =
        bench::Interleave(kRounds, ownedPairs, [&] { return Pairs([&] { mx.lock(); }, [&] { mx.unlock(); }); });
    const bench::Pair plainOwnerless =
        bench::Interleave(kRounds, ownerlessPairs, [&] { return Pairs([&] { mx.lock(); }, [&] { mx.unlock(); }); });
    const bench::Pair handOff = bench::Interleave(
        kRounds, ownerlessPairs, [&] { return Pairs([&] { sem_wait(&sem); }, [&] { sem_post(&sem); }); });
    sem_destroy(&sem);

    std::printf("bench_basic_mutex: median of %d interleaved rounds of %ld pairs\n", kRounds, kIters);
    bench::Report("bench_basic_mutex", "Mutex Lock(true)/UnLock", "ns", "std::recursive_mutex", recursive, 1.1);
    bench::Report("bench_basic_mutex", "Mutex Lock(true)/UnLock", "ns", "std::mutex", plain, 0);
    bench::Report("bench_basic_mutex", "Mutex Lock(false)/UnLock", "ns", "sem_wait/sem_post", handOff, 1.2);
    bench::Report("bench_basic_mutex", "Mutex Lock(false)/UnLock", "ns", "std::mutex", plainOwnerless, 0);
    return 0;
}
