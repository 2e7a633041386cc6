// How many TCP sessions the simulator keeps open at once, in total and per
// source address, so idle connections from one host (or many) cannot pile
// up memory. Runs on the fleet's asio thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace tevra::devsim {

class CSessionLimits : public std::enable_shared_from_this<CSessionLimits> {
public:
    CSessionLimits(int maxTotal, int maxPerSource) : m_maxTotal(maxTotal), m_maxPerSource(maxPerSource) {}

    // A place for one session; the session gives it back by destroying it.
    class Admission {
    public:
        Admission(std::shared_ptr<CSessionLimits> limits, uint32_t source)
            : m_limits(std::move(limits)), m_source(source)
        {
        }
        ~Admission() { m_limits->release(m_source); }
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;

    private:
        std::shared_ptr<CSessionLimits> m_limits; // outlives the fleet if a session does
        uint32_t m_source;
    };

    // Null when the source or the whole simulator is at its limit.
    std::unique_ptr<Admission> admit(uint32_t source)
    {
        if (m_total >= m_maxTotal)
            return nullptr;
        int& mine = m_perSource[source];
        if (mine >= m_maxPerSource)
            return nullptr;
        ++mine;
        ++m_total;
        if (m_total > m_peak)
            m_peak = m_total;
        return std::make_unique<Admission>(shared_from_this(), source);
    }
    int open() const { return m_total; }

private:
    void release(uint32_t source);

    const int m_maxTotal;
    const int m_maxPerSource;
    int m_total = 0;
    int m_peak = 0; // since memory was last given back
    std::unordered_map<uint32_t, int> m_perSource;
};

} // namespace tevra::devsim
