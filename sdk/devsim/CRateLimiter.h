// Token bucket per source address, with a bounded table so a flood of
// spoofed sources cannot grow memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace tevra::devsim {

class CRateLimiter {
public:
    CRateLimiter(double perSecond, double burst) : m_rate(perSecond), m_burst(burst) {}

    // Takes one token for source; false when its bucket is empty.
    bool take(uint32_t source) { return consume(source, true); }
    // Whether source has a token left, without taking it.
    bool peek(uint32_t source) { return consume(source, false); }

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point last;
    };
    static constexpr size_t kMaxSources = 1024;

    bool consume(uint32_t source, bool take)
    {
        auto now = std::chrono::steady_clock::now();
        if (m_buckets.size() >= kMaxSources && !m_buckets.count(source))
            m_buckets.clear(); // forget everyone rather than grow; a flood only resets the buckets
        auto [it, fresh] = m_buckets.try_emplace(source, Bucket{m_burst, now});
        Bucket& b = it->second;
        double elapsed = std::chrono::duration<double>(now - b.last).count();
        b.tokens = std::min(m_burst, b.tokens + elapsed * m_rate);
        b.last = now;
        if (b.tokens < 1.0)
            return false;
        if (take)
            b.tokens -= 1.0;
        return true;
    }

    double m_rate;
    double m_burst;
    std::unordered_map<uint32_t, Bucket> m_buckets;
};

} // namespace tevra::devsim
