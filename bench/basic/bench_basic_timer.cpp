// CPU used by the timer worker while it holds 10,000 timers of 60 s (none due),
// against a bare thread that only sleeps 5 ms in a loop (the floor any 5 ms
// poller pays), measured in the same run. The main thread sleeps meanwhile,
// so the process CPU time is the worker's.
// Reference and why it is fair: the worker polls every 5 ms by design, so a
// bare 5 ms sleep loop is the least any implementation of that design pays;
// the goal is absolute (under 2 % of one core), the ratio is for information.
#include "Basic.h"
#include "BenchHarness.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

constexpr int kTimers = 10000;
constexpr int kSampleMs = 1000;

double CpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Percent of one core used by the process over one sample.
double SampleCpuPercent() {
    const double c0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return (CpuMs() - c0) / wall * 100.0;
}

void BASIC_CALL Never(int, void*) {}

}  // namespace

int main() {
    const bench::Pair p = bench::Interleave(
        5,
        [] {
            for (int id = 1; id <= kTimers; ++id) SetTimer_Para(id, 60000, Never, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // settle after setting
            const double pct = SampleCpuPercent();
            for (int id = kTimers; id >= 1; --id) KillTimer_Para(id);
            return pct;
        },
        [] {
            std::atomic<bool> stop{false};
            std::thread poller([&] {
                while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const double pct = SampleCpuPercent();
            stop = true;
            poller.join();
            return pct;
        });

    std::printf("bench_basic_timer: median of 5 interleaved samples of %d ms\n", kSampleMs);
    std::printf("%-44s %9.3f %%   %-28s %9.3f %%   ratio %.2f\n", "timer worker, 10000 timers of 60 s", p.a,
                "bare 5 ms sleep loop", p.b, p.Ratio());
    std::printf("goal: worker under 2%% of one core: %s (%.3f%%)\n", p.a < 2.0 ? "met" : "NOT met", p.a);
    char figure[96];
    std::snprintf(figure, sizeof figure, "timer worker CPU, 10000 timers: %.3f %% of a core", p.a);
    benchresult::line("bench_basic_timer", figure, "bare 5 ms sleep loop", p.Ratio(), "< 2 % of a core",
                      benchresult::verdict(p.a < 2.0));
    return 0;
}
