// Token bucket per source address, with a bounded table so a flood of
// spoofed sources cannot grow memory.
//
// When the table is full, a new source takes the place of the source heard
// from longest ago that is not held back (has a token left). A held-back
// source is never forgotten: forgetting it would hand it a full bucket, so a
// flood of other sources could lift any block. While every entry is held
// back, new sources are refused until a bucket refills (fail closed).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace tevra::devsim {

class CRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    CRateLimiter(double perSecond, double burst, size_t maxSources = kDefaultMaxSources)
        : m_rate(perSecond), m_burst(burst), m_maxSources(std::max<size_t>(1, maxSources))
    {
    }

    // Takes one token for source; false when its bucket is empty.
    bool take(uint32_t source, Clock::time_point now = Clock::now()) { return consume(source, true, now); }
    // Whether source has a token left, without taking it.
    bool peek(uint32_t source, Clock::time_point now = Clock::now()) { return consume(source, false, now); }
    size_t size() const { return m_index.size(); }

    static constexpr size_t kDefaultMaxSources = 1024;

private:
    struct Bucket {
        uint32_t source;
        double tokens;
        Clock::time_point last;
    };
    using List = std::list<Bucket>; // least recently heard first

    void refill(Bucket& b, Clock::time_point now) const
    {
        double elapsed = std::chrono::duration<double>(now - b.last).count();
        if (elapsed > 0)
            b.tokens = std::min(m_burst, b.tokens + elapsed * m_rate);
        b.last = now;
    }

    // Makes room for one more source; false when every entry is held back.
    bool evictOne(Clock::time_point now)
    {
        for (auto it = m_order.begin(); it != m_order.end(); ++it) {
            refill(*it, now);
            if (it->tokens >= 1.0) {
                m_index.erase(it->source);
                m_order.erase(it);
                return true;
            }
        }
        return false;
    }

    bool consume(uint32_t source, bool take, Clock::time_point now)
    {
        auto found = m_index.find(source);
        if (found == m_index.end()) {
            if (m_index.size() >= m_maxSources && !evictOne(now))
                return false;
            m_order.push_back({source, m_burst, now});
            found = m_index.emplace(source, std::prev(m_order.end())).first;
        } else {
            m_order.splice(m_order.end(), m_order, found->second); // heard from just now
        }
        Bucket& b = *found->second;
        refill(b, now);
        if (b.tokens < 1.0)
            return false;
        if (take)
            b.tokens -= 1.0;
        return true;
    }

    double m_rate;
    double m_burst;
    size_t m_maxSources;
    List m_order;
    std::unordered_map<uint32_t, List::iterator> m_index;
};

} // namespace tevra::devsim
