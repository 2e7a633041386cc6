/*
 * Runs a fleet of simulated devices on a thread of its own. start() opens the fleet on the
 * caller's thread, so an open error comes back directly, and only then launches the thread that
 * runs it.
 */
#include "CDeviceSimulator.h"

#include "CSimFleet.h"

namespace tevra::devsim {

CDeviceSimulator::CDeviceSimulator(SimConfig cfg) : m_fleet(std::make_shared<CSimFleet>(std::move(cfg))) {}

CDeviceSimulator::~CDeviceSimulator() { stop(); }

bool CDeviceSimulator::start(std::string& error)
{
    if (!m_fleet->open(error))
        return false;
    int seconds = m_fleet->config().runSeconds;
    std::shared_ptr<asio::steady_timer> limit;
    if (seconds > 0) {
        limit = std::make_shared<asio::steady_timer>(m_fleet->io(), std::chrono::seconds(seconds));
        limit->async_wait([fleet = m_fleet.get()](const asio::error_code& ec) {
            if (!ec)
                fleet->stop();
        });
    }
    // The closure holds limit as well: the timer would otherwise die when start() returns, which
    // cancels its wait, and the configured run time would never stop the fleet.
    m_thread = std::thread([this, limit] {
        m_fleet->run();
        m_finished = true;
    });
    return true;
}

void CDeviceSimulator::stop()
{
    m_fleet->stop();
    wait();
}

void CDeviceSimulator::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::string CDeviceSimulator::deviceIp(int index) const
{
    auto d = m_fleet->device(index);
    return d ? d->ip() : std::string();
}

std::string CDeviceSimulator::deviceSwVersion(int index) const
{
    auto d = m_fleet->device(index);
    return d ? d->swVersion() : std::string();
}

uint16_t CDeviceSimulator::discoveryPort() const { return m_fleet->discoveryPort(); }

} // namespace tevra::devsim
