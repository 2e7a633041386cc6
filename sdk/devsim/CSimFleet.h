// The simulator's shared parts: the asio context, the discovery socket and
// the devices. Everything here runs on the simulator's one thread.
#pragma once

#include "CSessionLimits.h"
#include "CSimDevice.h"
#include "SimConfig.h"

#include <asio.hpp>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

namespace tevra::devsim {

class CSimFleet {
public:
    explicit CSimFleet(SimConfig cfg);

    bool open(std::string& error);
    void run();
    void stop();

    asio::io_context& io() { return m_io; }
    const SimConfig& config() const { return m_cfg; }
    std::mt19937& rng() { return m_rng; }
    std::shared_ptr<CSimDevice> device(int index) const;
    int deviceCount() const { return static_cast<int>(m_devices.size()); }

    // Sends a datagram with the device's own address as source, so each
    // device answers from its address although all share one socket.
    void sendFrom(uint32_t sourceIp, const asio::ip::udp::endpoint& to, const std::vector<uint8_t>& data);
    void received(const uint8_t* p, size_t n)
    {
        if (m_cfg.onReceived)
            m_cfg.onReceived(p, n);
    }
    bool addressInUse(uint32_t ip) const;
    // Whether the fleet may send one more discovery answer to source (takes
    // it from the fleet's and the source's answer budgets).
    bool allowAnswer(uint32_t source);
    CSessionLimits& sessions() { return *m_sessions; }
    uint16_t discoveryPort() const;

private:
    void receiveProbes();
    void handleDatagram(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from, uint32_t destination);
    // Whether a probe sent to destination is meant for every device here.
    bool everyDevice(uint32_t destination) const;

    SimConfig m_cfg;
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::ip::udp::socket m_udp;
    std::vector<std::shared_ptr<CSimDevice>> m_devices;
    std::mt19937 m_rng;
    CRateLimiter m_errorReplies{20.0, 20.0}; // version errors, whole fleet
    CRateLimiter m_answers;                  // discovery answers, whole fleet (one bucket)
    CRateLimiter m_answersPerSource;
    std::vector<uint32_t> m_broadcasts; // the host's interface broadcast addresses
    std::shared_ptr<CSessionLimits> m_sessions;
};

} // namespace tevra::devsim
