// A fleet of simulated devices in one process: one discovery socket shared
// by all of them (on 0.0.0.0 with SO_REUSEADDR, so other simulators on the
// host hear the same probes), one TCP service socket per device on its own
// address. Everything runs on one asio thread.
#pragma once

#include "SimConfig.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tevra::devsim {

class CSimFleet;

class CDeviceSimulator {
public:
    explicit CDeviceSimulator(SimConfig cfg);
    ~CDeviceSimulator();
    CDeviceSimulator(const CDeviceSimulator&) = delete;
    CDeviceSimulator& operator=(const CDeviceSimulator&) = delete;

    // Binds every socket and starts the simulator's thread.
    bool start(std::string& error);
    // Stops the thread and closes every socket. Idempotent.
    void stop();
    // Blocks until stop(), a signal or the configured run time.
    void wait();
    // True once the simulator's thread has ended.
    bool finished() const { return m_finished; }

    // Current address and software version of device index (thread-safe).
    std::string deviceIp(int index) const;
    std::string deviceSwVersion(int index) const;
    // The bound discovery port (the configured one, or the one the system
    // chose when configured as 0).
    uint16_t discoveryPort() const;

private:
    std::shared_ptr<CSimFleet> m_fleet;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
};

} // namespace tevra::devsim
