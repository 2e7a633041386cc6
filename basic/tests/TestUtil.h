// Small helpers for the Basic tests: bounded polling instead of fixed sleeps.
#pragma once

#include <chrono>
#include <thread>

namespace basic_test {

// Polls `pred` every millisecond until it holds or `limitMs` passed.
template <class Pred>
bool WaitUntil(Pred pred, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives another thread the chance to get somewhere it must not get; used to
// show that something stays blocked (absence can only be sampled).
inline void Settle(int ms = 60) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace basic_test
