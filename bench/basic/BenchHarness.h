// Interleaved A/B timing with medians, for benchmarks that must print their
// ratio against a reference measured in the same run.
#pragma once

#include "BenchResult.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `sample` (returning one measurement) for A and B alternately, `rounds`
// times each, swapping which goes first every round so drift hits both alike.
struct Pair {
    double a, b;
    double Ratio() const { return a / b; }
};

inline Pair Interleave(int rounds, const std::function<double()>& a, const std::function<double()>& b) {
    std::vector<double> va, vb;
    a();  // warm-up
    b();
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) {
            va.push_back(a());
            vb.push_back(b());
        } else {
            vb.push_back(b());
            va.push_back(a());
        }
    }
    return {Median(va), Median(vb)};
}

// Nanoseconds per call of `op` over `iters` calls.
template <class Op>
double NsPerOp(long iters, Op op) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < iters; ++i) op();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(iters);
}

// goal <= 0: no goal, the figure is printed for information.
inline void Report(const char* bench, const char* what, const char* unit, const char* refName, const Pair& p,
                   double goal) {
    if (goal > 0) {
        std::printf("%-44s %9.2f %s   %-28s %9.2f %s   ratio %.3f  (goal <= %.2f: %s)\n", what, p.a, unit, refName,
                    p.b, unit, p.Ratio(), goal, p.Ratio() <= goal ? "met" : "NOT met");
        benchresult::atMost(bench, what, refName, p.Ratio(), goal);
    } else {
        std::printf("%-44s %9.2f %s   %-28s %9.2f %s   ratio %.3f  (no goal)\n", what, p.a, unit, refName, p.b, unit,
                    p.Ratio());
        benchresult::line(bench, what, refName, p.Ratio(), "-", "info");
    }
}

}  // namespace bench
