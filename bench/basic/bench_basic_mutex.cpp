// Uncontended lock/unlock pairs: Mutex::Lock(true) against std::recursive_mutex,
// Mutex::Lock(false) against a sem_t wait/post pair.
#include "Basic.h"
#include "BenchHarness.h"

#include <chrono>
#include <mutex>
#include <semaphore.h>
#include <thread>

int main() {
    // glibc drops the lock prefix from its mutex and semaphore operations
    // while a process has a single thread; Basic's locks exist for
    // multithreaded programs, so compare them with a second thread alive.
    std::thread idle([] { std::this_thread::sleep_for(std::chrono::seconds(120)); });
    idle.detach();

    constexpr long kIters = 2000000;
    constexpr int kRounds = 15;
    ZK_LIB::Mutex owned, ownerless;
    std::recursive_mutex rmx;
    sem_t sem;
    sem_init(&sem, 0, 1);

    const bench::Pair recursive = bench::Interleave(
        kRounds,
        [&] {
            return bench::NsPerOp(kIters, [&] {
                owned.Lock(true);
                owned.UnLock();
            });
        },
        [&] {
            return bench::NsPerOp(kIters, [&] {
                rmx.lock();
                rmx.unlock();
            });
        });
    const bench::Pair handOff = bench::Interleave(
        kRounds,
        [&] {
            return bench::NsPerOp(kIters, [&] {
                ownerless.Lock(false);
                ownerless.UnLock();
            });
        },
        [&] {
            return bench::NsPerOp(kIters, [&] {
                sem_wait(&sem);
                sem_post(&sem);
            });
        });
    sem_destroy(&sem);

    std::printf("bench_basic_mutex: median of %d interleaved rounds of %ld pairs\n", kRounds, kIters);
    bench::Report("Mutex Lock(true)/UnLock", "ns", "std::recursive_mutex", recursive, 1.1);
    bench::Report("Mutex Lock(false)/UnLock", "ns", "sem_wait/sem_post", handOff, 1.2);
    return 0;
}
