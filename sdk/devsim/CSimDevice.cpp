/*
 * Plays one simulated device from its first listen through probes, logins, uploads, reboots and
 * address moves. Probes come in from the fleet, pass the rate and repeat checks, and are answered
 * later from a timer with a freshly built record; TCP connections come through an acceptor loop
 * that hands each admitted socket to its own session. Reboot and move both work by swapping the
 * acceptor, and the online flag keeps probes and connections unanswered in between. Handlers hold
 * a shared pointer to the device, so it must be owned by a shared_ptr before it listens.
 */
#include "CSimDevice.h"

#include "ByteCursor.h"
#include "CSimFleet.h"
#include "CSimSession.h"
#include "DevProtocol.h"

#include <TevraSdk.h>

#include <algorithm>
#include <cstdio>

namespace tevra::devsim {

using asio::ip::tcp;

CSimDevice::CSimDevice(CSimFleet& fleet, int index, uint32_t ip, DeviceIdentity id, proto::ScramKeys keys,
                       Faults faults, std::string swVersion)
    : m_fleet(fleet), m_index(index), m_ip(ip), m_gateway((ip & 0xFFu) == 1 ? (ip & 0xFFFFFF00u) | 254u : (ip & 0xFFFFFF00u) | 1u), m_swVersion(std::move(swVersion)),
      m_id(std::move(id)), m_keys(std::move(keys)), m_faults(faults),
      // Devices have been up for a while already, not all for the same time.
      m_boot(std::chrono::steady_clock::now() - std::chrono::seconds(fleet.rng()() % 200000))
{
}

uint32_t CSimDevice::ipHost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ip;
}

std::string CSimDevice::ip() const { return proto::formatIpv4(ipHost()); }

std::string CSimDevice::swVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_swVersion;
}

// Each step runs only if the ones before it succeeded, so ec keeps the first failure for the
// message. On failure the caller gets null and the half-open socket closes with its owner.
static std::unique_ptr<tcp::acceptor> openAcceptor(asio::io_context& io, uint32_t ip, uint16_t port, std::string& error)
{
    auto a = std::make_unique<tcp::acceptor>(io);
    asio::error_code ec;
    tcp::endpoint ep(asio::ip::address_v4(ip), port);
    a->open(ep.protocol(), ec);
    if (!ec)
        a->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        a->bind(ep, ec);
    if (!ec)
        a->listen(64, ec);
    if (ec) {
        error = "service socket " + proto::formatIpv4(ip) + ":" + std::to_string(port) + ": " + ec.message();
        return nullptr;
    }
    return a;
}

bool CSimDevice::listen(std::string& error)
{
    m_acceptor = openAcceptor(m_fleet.io(), ipHost(), m_fleet.config().servicePort, error);
    if (!m_acceptor)
        return false;
    accept();
    return true;
}

void CSimDevice::close()
{
    asio::error_code ec;
    if (m_acceptor)
        m_acceptor->close(ec);
    if (m_pendingAcceptor)
        m_pendingAcceptor->close(ec);
}

void CSimDevice::accept()
{
    tcp::acceptor* acceptor = m_acceptor.get();
    acceptor->async_accept([self = shared_from_this(), acceptor](const asio::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open())
            return;
        // A connection that arrives while the device is offline is dropped here, as its socket is
        // destroyed with the handler.
        if (!ec && self->m_online) {
            asio::error_code pe;
            auto peer = socket.remote_endpoint(pe);
            // Over the limit the connection is closed at once (the socket goes out of scope).
            if (auto admission = pe ? nullptr : self->m_fleet.sessions().admit(peer.address().to_v4().to_uint())) {
                auto session = std::make_shared<CSimSession>(self, std::move(socket), std::move(admission));
                auto& open = self->m_sessions;
                // Ended sessions are pruned whenever a new one is admitted, which keeps the list
                // from growing with every connection ever made.
                open.erase(std::remove_if(open.begin(), open.end(), [](auto& w) { return w.expired(); }), open.end());
                open.push_back(session);
                session->start();
            }
        }
        // Only the acceptor the device uses now is armed again, so a replaced one does not keep a
        // second loop going.
        if (self->m_acceptor.get() == acceptor)
            self->accept();
    });
}

void CSimDevice::onProbe(uint32_t requestId, uint16_t answerWindowMs, const asio::ip::udp::endpoint& from)
{
    uint32_t source = from.address().to_v4().to_uint();
    // Repeats also cost a token here, but they are dropped before the fleet's shared answer budget
    // is touched.
    if (!m_online || !m_probeLimit.take(source))
        return;
    // The SDK repeats its probe and sends it by broadcast and multicast:
    // one answer per search is enough.
    for (auto& seen : m_answered)
        if (seen.first == from && seen.second == requestId)
            return;
    // A refused search is not remembered, so the sender's next repeat can still be answered.
    if (!m_fleet.allowAnswer(source))
        return;
    m_answered.emplace_back(from, requestId);
    if (m_answered.size() > 32)
        m_answered.pop_front();

    int window = std::min<int>(answerWindowMs, 3000);
    int answers = m_faults.doubleAnswer ? 2 : 1;
    for (int i = 0; i < answers; ++i) {
        // The delay includes both ends: a window of 500 gives 0 to 500 ms.
        int delay = window > 0 ? static_cast<int>(m_fleet.rng()() % static_cast<unsigned>(window + 1)) : 0;
        auto timer = std::make_shared<asio::steady_timer>(m_fleet.io(), std::chrono::milliseconds(delay));
        // The handler holds its own timer, since destroying the timer would cancel the wait.
        // Address and record are read when it fires, so a move made meanwhile shows in the answer.
        timer->async_wait([self = shared_from_this(), timer, from, requestId](const asio::error_code& ec) {
            if (ec || !self->m_online)
                return;
            self->m_fleet.sendFrom(self->ipHost(), from,
                                   proto::frame(proto::MsgType::Announce, requestId, self->buildRecord()));
        });
    }
}

std::vector<uint8_t> CSimDevice::buildRecord() const
{
    uint32_t ip, gateway;
    std::string sw;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ip = m_ip;
        gateway = m_gateway;
        sw = m_swVersion;
    }
    // Uptime also drives the free memory figure: at 1000 s, 7919000 modulo 2 MiB takes 1627544
    // bytes off the base.
    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_boot).count();
    // Free memory wanders a little, as on a real device.
    uint32_t freeMemory = m_id.memoryBase - static_cast<uint32_t>((uptime * 7919) % (2 * 1024 * 1024));

    std::vector<uint8_t> rec;
    rec.reserve(proto::kRecordSize);
    proto::CByteWriter w(rec);
    // The order and widths of these writes are the record's layout, so readers of the record must
    // change with them.
    w.u32(1);
    w.u32(m_fleet.config().servicePort);
    w.u32(TEVRASDK_CAP_UPGRADE | TEVRASDK_CAP_NETCONFIG);
    w.text(proto::formatIpv4(ip), 16);
    w.text(proto::formatIpv4(gateway), 16);
    w.text("255.255.255.0", 16);
    w.text(m_id.mac, 24);
    w.text(m_id.serial, 32);
    w.text(m_id.type, 110);
    w.text(m_id.name, 66);
    w.text(m_id.hwVersion, 32);
    w.text(sw, 92);
    w.text(m_id.uuid, 32);
    w.u32(static_cast<uint32_t>(uptime));
    w.u32(freeMemory);
    w.zeros(36);
    return rec;
}

// Claiming again by the session that holds the slot succeeds.
bool CSimDevice::claimUpload(CSimSession* s)
{
    if (m_uploader && m_uploader != s)
        return false;
    m_uploader = s;
    return true;
}

// A session that does not hold the slot changes nothing, so a refused one cannot free another's
// upload.
void CSimDevice::releaseUpload(CSimSession* s)
{
    if (m_uploader == s)
        m_uploader = nullptr;
}

void CSimDevice::reboot(const std::string& newVersion)
{
    m_online = false;
    m_answered.clear(); // a rebooted device remembers no earlier question
    asio::error_code ec;
    if (m_acceptor)
        m_acceptor->close(ec);
    // Whoever else was logged in is gone with the old software.
    std::vector<std::weak_ptr<CSimSession>> open;
    // The list is emptied before any session closes, so the loop never walks m_sessions itself.
    open.swap(m_sessions);
    for (auto& w : open)
        if (auto session = w.lock())
            session->close();
    auto timer = std::make_shared<asio::steady_timer>(m_fleet.io(), std::chrono::milliseconds(m_fleet.config().rebootMs));
    timer->async_wait([self = shared_from_this(), timer, newVersion](const asio::error_code& e) {
        if (e)
            return;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_swVersion = newVersion;
        }
        self->m_boot = std::chrono::steady_clock::now();
        std::string error;
        // Listens on whatever address the device has at this moment, before it counts as online
        // again.
        if (!self->listen(error))
            std::fprintf(stderr, "tevra-devsim: device %d after reboot: %s\n", self->m_index, error.c_str());
        self->m_online = true;
    });
}

bool CSimDevice::prepareMove(uint32_t newIp, uint32_t newGateway)
{
    // Drops the socket of an earlier move that was never committed, which frees its address for
    // binding.
    m_pendingAcceptor.reset();
    // A change of gateway alone needs no new socket; commitMove then keeps the current acceptor.
    if (newIp != ipHost()) {
        if (m_fleet.addressInUse(newIp))
            return false;
        std::string error;
        m_pendingAcceptor = openAcceptor(m_fleet.io(), newIp, m_fleet.config().servicePort, error);
        if (!m_pendingAcceptor)
            return false;
    }
    m_pendingIp = newIp;
    m_pendingGateway = newGateway;
    return true;
}

// Call only after prepareMove returned true, as it applies the pending values unchecked. The new
// socket has been listening since then, so early connections wait in its backlog until accept()
// runs. Open sessions are not closed here.
void CSimDevice::commitMove()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ip = m_pendingIp;
        m_gateway = m_pendingGateway;
    }
    if (m_pendingAcceptor) {
        asio::error_code ec;
        if (m_acceptor)
            m_acceptor->close(ec);
        m_acceptor = std::move(m_pendingAcceptor);
        accept();
    }
}

// Asking costs no token; only noteAuthFailure takes one, so successful logins never use up the
// allowance.
bool CSimDevice::allowAuthAttempt(uint32_t sourceIp) { return m_authFailures.peek(sourceIp); }

void CSimDevice::noteAuthFailure(uint32_t sourceIp) { m_authFailures.take(sourceIp); }

} // namespace tevra::devsim
