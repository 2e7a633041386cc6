#include "CSearch.h"

#include "DevProtocol.h"

#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <span>

namespace tevra::sdk {

namespace {

constexpr size_t kMaxDevicesPerSearch = 65536; // bounds the duplicate filter

uint32_t randomId()
{
    uint32_t id = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
    return id;
}

CFd openProbeSocket(const Settings& s, bool multicast)
{
    CFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fd;
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Hundreds of answers arrive within a second; ask for room for them.
    int buf = 4 * 1024 * 1024;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf) != 0)
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(s.localIp);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return CFd();
    if (multicast) {
        in_addr ifaddr{htonl(s.localIp)};
        setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr);
        unsigned char ttl = 1; // the LAN segment only
        setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    return fd;
}

void sendTo(int fd, const std::vector<uint8_t>& data, uint32_t ip, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ip);
    ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// One announce answering one of requestIds, or nothing.
bool readAnnounce(int fd, std::span<const uint32_t> requestIds, DeviceSearchRecord& rec, uint32_t& source)
{
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 || static_cast<size_t>(n) > sizeof buf)
        return false;
    bool match = false;
    for (uint32_t id : requestIds)
        if ((match = proto::parseAnnounceDatagram(buf, static_cast<size_t>(n), id, rec)))
            break;
    if (!match)
        return false;
    source = ntohl(from.sin_addr.s_addr);
    return true;
}

bool pendingData(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
}

} // namespace

void runSearch(CSdkContext& ctx, const SearchRequest& req)
{
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(req.timeoutMs);
    CFd fd = openProbeSocket(req.settings, req.multicast);
    if (!fd.valid())
        return;
    // Answers spread over a quarter of the time-out, so a large fleet does
    // not answer in one burst, yet all are in well before the end.
    proto::Probe probe;
    probe.answerWindowMs = static_cast<uint16_t>(std::clamp(req.timeoutMs / 4, 0, 1500));
    uint32_t requestId = randomId();
    auto packet = proto::encodeProbe(probe, requestId);
    uint32_t broadcast = subnetBroadcast(req.settings.localIp);
    uint32_t group = 0;
    proto::parseIpv4(proto::kMulticastGroup, group);

    // Three probes: a lost one is made good by the next; devices answer a
    // search only once.
    const int sendAtMs[] = {0, 300, 900};
    size_t sent = 0;
    std::set<std::string> seen;
    const auto& stop = ctx.stopFlag();
    while (!stop.load()) {
        auto now = Clock::now();
        if (now >= deadline)
            break;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        while (sent < std::size(sendAtMs) && elapsed >= sendAtMs[sent]) {
            if (sendAtMs[sent] + 100 < req.timeoutMs || sent == 0) {
                sendTo(fd.get(), packet, broadcast, req.settings.discoveryPort);
                if (req.multicast)
                    sendTo(fd.get(), packet, group, req.settings.discoveryPort);
            }
            ++sent;
        }
        long long waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (sent < std::size(sendAtMs))
            waitMs = std::min<long long>(waitMs, sendAtMs[sent] - elapsed);
        if (!pendingData(fd.get(), static_cast<int>(std::clamp<long long>(waitMs, 1, 100))))
            continue;
        DeviceSearchRecord rec;
        uint32_t source = 0;
        while (readAnnounce(fd.get(), {&requestId, 1}, rec, source)) {
            if (Clock::now() >= deadline)
                break; // no report after the time-out
            std::string key = std::string(rec.szMac) + "/" + rec.szUuid;
            if (seen.size() >= kMaxDevicesPerSearch || !seen.insert(key).second)
                continue;
            ctx.gate().deliver(req.ticket, [&] { req.callback(&rec, req.ticket->user); });
        }
    }
}

std::optional<DeviceSearchRecord> findDevice(const Settings& settings, uint32_t deviceIp, Clock::time_point deadline,
                                             const std::atomic<bool>& stop)
{
    CFd fd = openProbeSocket(settings, false);
    if (!fd.valid())
        return std::nullopt;
    proto::Probe probe;
    probe.answerWindowMs = 0;
    probe.filterIp = proto::formatIpv4(deviceIp);
    uint32_t broadcast = subnetBroadcast(settings.localIp);
    // Every repeat is a new question with its own request id: a device
    // answers each id once, so repeating an id would never recover an
    // answer lost on the way. The last few ids stay valid for late answers.
    std::array<uint32_t, 4> ids{};
    size_t asked = 0;
    auto nextSend = Clock::now();
    // A device that has just rebooted is usually back within milliseconds,
    // but the first question often comes before it listens again: ask again
    // after 10 ms, then 50 ms later and on, doubling up to every 500 ms
    // (questions at 0, 10, 60, 160, 360 and 760 ms: one more in the first
    // second than a start at 50 ms gave, which left the last device of a
    // batch 50 ms behind a device back 1 ms after the first question).
    int interval = 10;
    while (!stop.load() && Clock::now() < deadline) {
        if (Clock::now() >= nextSend) {
            uint32_t id = randomId();
            ids[asked++ % ids.size()] = id;
            sendTo(fd.get(), proto::encodeProbe(probe, id), broadcast, settings.discoveryPort);
            nextSend = Clock::now() + std::chrono::milliseconds(interval);
            interval = interval == 10 ? 50 : std::min(interval * 2, 500);
        }
        // Not past the next question's time.
        const auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(nextSend - Clock::now()).count();
        if (!pendingData(fd.get(), static_cast<int>(std::clamp<long long>(untilNext, 1, 25))))
            continue;
        DeviceSearchRecord rec;
        uint32_t source = 0;
        while (readAnnounce(fd.get(), {ids.data(), std::min(asked, ids.size())}, rec, source)) {
            uint32_t recIp = 0;
            if (source == deviceIp || (proto::parseIpv4(rec.szIP, recIp) && recIp == deviceIp))
                return rec;
        }
    }
    return std::nullopt;
}

} // namespace tevra::sdk
