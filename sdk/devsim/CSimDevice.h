// One simulated device: its record, its stored SCRAM keys, its TCP service
// socket and its upload and reboot state. Runs on the fleet's asio thread;
// only ip() and swVersion() are read from other threads.
#pragma once

#include "CRateLimiter.h"
#include "CScram.h"
#include "SimConfig.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace tevra::devsim {

class CSimFleet;
class CSimSession;

struct DeviceIdentity {
    std::string mac;
    std::string uuid;
    std::string serial;
    std::string name;
    std::string type;
    std::string hwVersion;
    uint32_t memoryBase = 0;
};

class CSimDevice : public std::enable_shared_from_this<CSimDevice> {
public:
    CSimDevice(CSimFleet& fleet, int index, uint32_t ip, DeviceIdentity id, proto::ScramKeys keys, Faults faults,
               std::string swVersion);

    bool listen(std::string& error);
    void close();

    int index() const { return m_index; }
    uint32_t ipHost() const;
    std::string ip() const;
    std::string swVersion() const;
    const std::string& mac() const { return m_id.mac; }
    const Faults& faults() const { return m_faults; }
    const proto::ScramKeys& keys() const { return m_keys; }
    CSimFleet& fleet() { return m_fleet; }
    bool online() const { return m_online; }

    // A probe reached this device: answer after a random delay, once per
    // search, within the per-source rate limit.
    void onProbe(uint32_t requestId, uint16_t answerWindowMs, const asio::ip::udp::endpoint& from);
    std::vector<uint8_t> buildRecord() const;

    // Upload slot: one upload at a time per device.
    bool claimUpload(CSimSession* s);
    void releaseUpload(CSimSession* s);
    // After a verified package: write, then reboot into the new version.
    // A reboot ends every session the device has open.
    void reboot(const std::string& newVersion);

    // Command 1027: binds the new address first (refusing when that fails),
    // so the acknowledgement is only sent for a move that will work.
    bool prepareMove(uint32_t newIp, uint32_t newGateway);
    void commitMove();

    bool allowAuthAttempt(uint32_t sourceIp);
    void noteAuthFailure(uint32_t sourceIp);

private:
    void accept();

    CSimFleet& m_fleet;
    const int m_index;
    mutable std::mutex m_mutex; // guards m_ip and m_swVersion for readers on other threads
    uint32_t m_ip;
    uint32_t m_gateway;
    std::string m_swVersion;
    DeviceIdentity m_id;
    proto::ScramKeys m_keys;
    Faults m_faults;
    std::chrono::steady_clock::time_point m_boot;
    bool m_online = true;

    std::unique_ptr<asio::ip::tcp::acceptor> m_acceptor;
    std::unique_ptr<asio::ip::tcp::acceptor> m_pendingAcceptor;
    uint32_t m_pendingIp = 0, m_pendingGateway = 0;
    CSimSession* m_uploader = nullptr;
    std::vector<std::weak_ptr<CSimSession>> m_sessions; // open ones, for a reboot to end

    CRateLimiter m_probeLimit{10.0, 20.0};
    CRateLimiter m_authFailures{0.1, 5.0}; // five failures, then one try per 10 s
    std::deque<std::pair<asio::ip::udp::endpoint, uint32_t>> m_answered; // recent searches already answered
};

} // namespace tevra::devsim
