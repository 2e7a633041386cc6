#include "CSimFleet.h"

#include "DevProtocol.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tevra::devsim {

using asio::ip::udp;

namespace {

// Answer budgets: by default one search of the whole fleet fits in the
// per-source burst with room for a retry, and the fleet as a whole answers
// a few such searches per second.
double answerRate(int configured, int count, int perDevice, int floor)
{
    return configured > 0 ? configured : std::max(floor, perDevice * count);
}

} // namespace

CSimFleet::CSimFleet(SimConfig cfg)
    : m_cfg(std::move(cfg)), m_work(asio::make_work_guard(m_io)), m_udp(m_io),
      m_answers(answerRate(m_cfg.answersPerSecond, m_cfg.count, 4, 512),
                answerRate(m_cfg.answersPerSecond, m_cfg.count, 4, 512), 1),
      m_answersPerSource(answerRate(m_cfg.answersPerSourcePerSecond, m_cfg.count, 2, 128),
                         answerRate(m_cfg.answersPerSourcePerSecond, m_cfg.count, 2, 128)),
      m_sessions(std::make_shared<CSessionLimits>(m_cfg.maxSessions, m_cfg.maxSessionsPerSource))
{
    unsigned seed = m_cfg.seed;
    if (seed == 0)
        seed = std::random_device{}();
    m_rng.seed(seed);
}

static std::string hexString(std::mt19937& rng, int digits)
{
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < digits; ++i)
        s += hex[rng() & 15];
    return s;
}

static DeviceIdentity makeIdentity(std::mt19937& rng, int index)
{
    static const char* kModels[] = {"IPC2140", "IPC3260", "NVR1108", "IPC5480"};
    DeviceIdentity id;
    char buf[64];
    // Locally administered unicast MACs; the index keeps them distinct.
    // Random per run (fleets in separate processes differ), and the index
    // mixed in with a per-run constant so one fleet never repeats a MAC.
    static const uint32_t runMask = rng();
    uint32_t low = (static_cast<uint32_t>(index) ^ runMask) & 0xFFFFFFu;
    std::snprintf(buf, sizeof buf, "02:54:%02x:%02x:%02x:%02x", static_cast<unsigned>(rng() & 0xFF),
                  static_cast<unsigned>(low >> 16 & 0xFF), static_cast<unsigned>(low >> 8 & 0xFF),
                  static_cast<unsigned>(low & 0xFF));
    id.mac = buf;
    id.uuid = hexString(rng, 8) + "-" + hexString(rng, 4) + "-" + hexString(rng, 4) + "-" + hexString(rng, 12);
    std::snprintf(buf, sizeof buf, "TV%02u%06u", static_cast<unsigned>(rng() % 90 + 10), static_cast<unsigned>(index));
    id.serial = buf;
    const char* model = kModels[rng() % 4];
    std::snprintf(buf, sizeof buf, "%s-%04d", model, index + 1);
    id.name = buf;
    id.type = std::string("Tevra ") + model + " network camera";
    std::snprintf(buf, sizeof buf, "%s-V1.%u", model, static_cast<unsigned>(rng() % 4));
    id.hwVersion = buf;
    id.memoryBase = 48u * 1024 * 1024 + static_cast<uint32_t>(rng() % (16u * 1024 * 1024));
    return id;
}

bool CSimFleet::open(std::string& error)
{
    uint32_t first = 0;
    if (!proto::parseIpv4(m_cfg.firstIp, first)) {
        error = "bad first address";
        return false;
    }
    if (static_cast<uint64_t>(first & 0xFF) + static_cast<uint64_t>(m_cfg.count) > 0x1000000) {
        error = "too many devices for the address range";
        return false;
    }
    asio::error_code ec;
    m_udp.open(udp::v4(), ec);
    if (!ec)
        m_udp.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_udp.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ec);
    int on = 1;
    if (!ec && setsockopt(m_udp.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        ec = asio::error_code(errno, asio::system_category());
    if (!ec)
        m_udp.bind(udp::endpoint(asio::ip::address_v4::any(), m_cfg.discoveryPort), ec);
    if (ec) {
        error = "discovery socket on port " + std::to_string(m_cfg.discoveryPort) + ": " + ec.message();
        return false;
    }
    // Multicast arrives only on the interface that carries our addresses.
    asio::error_code mec;
    m_udp.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(m_cfg.multicastGroup, mec),
                                                     asio::ip::make_address_v4(m_cfg.firstIp, mec)),
                     mec);
    if (mec && !m_cfg.quiet)
        std::fprintf(stderr, "tevra-devsim: multicast group %s not joined: %s\n", m_cfg.multicastGroup.c_str(),
                     mec.message().c_str());

    for (int i = 0; i < m_cfg.count; ++i) {
        uint32_t ip = first + static_cast<uint32_t>(i);
        std::string ipText = proto::formatIpv4(ip);
        Credentials cred = m_cfg.credentials;
        if (auto it = m_cfg.perDevice.find(ipText); it != m_cfg.perDevice.end())
            cred = it->second;
        Faults faults = m_cfg.faultsFor(i);
        if (faults.wrongPassword) {
            uint8_t raw[16];
            RAND_bytes(raw, sizeof raw);
            cred.password = proto::base64Encode(raw, sizeof raw);
        }
        proto::ScramKeys keys = proto::deriveScramKeys(cred.account, cred.password);
        OPENSSL_cleanse(cred.password.data(), cred.password.size());
        auto dev = std::make_shared<CSimDevice>(*this, i, ip, makeIdentity(m_rng, i), std::move(keys), faults,
                                                m_cfg.swVersion);
        if (!dev->listen(error))
            return false;
        m_devices.push_back(dev);
    }
    // Only derived keys stay in memory.
    OPENSSL_cleanse(m_cfg.credentials.password.data(), m_cfg.credentials.password.size());
    for (auto& [ip, c] : m_cfg.perDevice)
        OPENSSL_cleanse(c.password.data(), c.password.size());
    // Broadcast addresses a probe for everyone may come to: the host's
    // interfaces' (read once; a lab host's interfaces seldom change while
    // it runs) and loopback's, which carries no broadcast flag yet works.
    m_broadcasts = {0xFFFFFFFFu, 0x7FFFFFFFu};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
                m_broadcasts.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr));
        freeifaddrs(list);
    }
    receiveProbes();
    return true;
}

void CSimFleet::run() { m_io.run(); }

void CSimFleet::stop()
{
    asio::post(m_io, [this] {
        asio::error_code ec;
        m_udp.close(ec);
        for (auto& d : m_devices)
            d->close();
        m_work.reset();
        m_io.stop();
    });
}

std::shared_ptr<CSimDevice> CSimFleet::device(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_devices.size()))
        return nullptr;
    return m_devices[static_cast<size_t>(index)];
}

uint16_t CSimFleet::discoveryPort() const
{
    asio::error_code ec;
    auto ep = m_udp.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

bool CSimFleet::allowAnswer(uint32_t source)
{
    if (!m_answers.peek(0) || !m_answersPerSource.peek(source))
        return false;
    m_answers.take(0);
    m_answersPerSource.take(source);
    return true;
}

bool CSimFleet::everyDevice(uint32_t destination) const
{
    uint32_t group = 0;
    if (destination == 0 || (proto::parseIpv4(m_cfg.multicastGroup, group) && destination == group))
        return true; // 0: the kernel did not say (no packet info)
    if (std::find(m_broadcasts.begin(), m_broadcasts.end(), destination) != m_broadcasts.end())
        return true;
    // The directed broadcast of a device's own /24 (the netmask it announces).
    if ((destination & 0xFFu) == 0xFFu)
        for (auto& d : m_devices)
            if ((d->ipHost() | 0xFFu) == destination)
                return true;
    return false;
}

bool CSimFleet::addressInUse(uint32_t ip) const
{
    for (auto& d : m_devices)
        if (d->ipHost() == ip)
            return true;
    return false;
}

void CSimFleet::receiveProbes()
{
    m_udp.async_wait(udp::socket::wait_read, [this](const asio::error_code& ec) {
        if (ec)
            return;
        uint8_t buf[2048];
        for (int i = 0; i < 256; ++i) {
            sockaddr_in from{};
            iovec iov{buf, sizeof buf};
            alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(m_udp.native_handle(), &msg, MSG_DONTWAIT);
            if (n < 0)
                break;
            if (msg.msg_flags & MSG_TRUNC)
                continue; // larger than any message we accept
            uint32_t destination = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    destination = ntohl(info.ipi_addr.s_addr);
                }
            udp::endpoint ep(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
            handleDatagram(buf, static_cast<size_t>(n), ep, destination);
        }
        receiveProbes();
    });
}

void CSimFleet::handleDatagram(const uint8_t* data, size_t size, const udp::endpoint& from, uint32_t destination)
{
    received(data, size);
    proto::Header h;
    proto::HeaderCheck check = proto::parseHeader(data, size, h);
    uint32_t source = from.address().to_v4().to_uint();
    if (check == proto::HeaderCheck::BadVersion) {
        // An explicit answer for a newer peer, but never larger than what it
        // sent and never more than the rate allows.
        auto reply = proto::frame(proto::MsgType::Error, h.requestId,
                                  proto::encodeStatus(proto::Status::BadVersion, proto::kVersion));
        if (size >= reply.size() && m_errorReplies.take(source) && !m_devices.empty()) {
            uint32_t src = addressInUse(destination) ? destination : m_devices.front()->ipHost();
            sendFrom(src, from, reply);
        }
        return;
    }
    if (check != proto::HeaderCheck::Ok || h.type != proto::MsgType::Probe || h.length != size - proto::kHeaderSize)
        return; // malformed: dropped without a word
    auto probe = proto::parseProbe(data + proto::kHeaderSize, h.length);
    if (!probe)
        return;
    // A probe sent to one address is for the device there, if any: a
    // unicast probe to an address where no device lives gets no answer (it
    // would otherwise make the whole fleet answer one spoofed datagram).
    bool unicastToDevice = addressInUse(destination);
    if (!unicastToDevice && !everyDevice(destination))
        return;
    uint32_t filter = unicastToDevice ? destination : 0;
    if (!probe->filterIp.empty()) {
        uint32_t named = 0;
        if (!proto::parseIpv4(probe->filterIp, named) || (filter != 0 && named != filter))
            return; // names nobody, or a device other than the one it was sent to
        filter = named;
    }
    for (auto& d : m_devices)
        if (filter == 0 || d->ipHost() == filter)
            d->onProbe(h.requestId, probe->answerWindowMs, from);
}

void CSimFleet::sendFrom(uint32_t sourceIp, const udp::endpoint& to, const std::vector<uint8_t>& data)
{
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(to.port());
    dst.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &dst;
    msg.msg_namelen = sizeof dst;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(sourceIp);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    sendmsg(m_udp.native_handle(), &msg, MSG_DONTWAIT); // a lost answer is what retries are for
}

} // namespace tevra::devsim
