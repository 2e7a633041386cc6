// One device's firmware upload: login, begin, acknowledged chunks, device
// verification, reboot, and rediscovery with the new software version.
#include "CDeviceClient.h"
#include "CPackageInfo.h"
#include "CSdkContext.h"
#include "CSearch.h"
#include "CUpgradeScheduler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tevra::sdk {

using proto::MsgType;
using std::chrono::milliseconds;

namespace {

std::string fieldText(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Bytes read from the file and handed to the socket at a time: one chunk.
// A buffer this small stays in the CPU's cache from the read to the send;
// larger runs saved system calls but cost more CPU to fill from the page
// cache than they saved.
constexpr size_t kSendRunBytes = 64 * 1024;

// How long a rebooting device may take to answer again.
milliseconds rebootWait(const Settings& s) { return std::max(milliseconds(60000), milliseconds(4LL * s.stallMs)); }

} // namespace

void runUpgrade(CSdkContext& ctx, CUpgradeScheduler& sched, UpgradeJob& job)
{
    auto report = [&](int status, int percent) { sched.report(job, status, percent); };
    const auto& stop = ctx.stopFlag();
    const Settings s = ctx.settings();
    const milliseconds stall(s.stallMs);

    CFd file(::open(job.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return report(TEVRASDK_UPG_OPEN_FILE_FAILED, -1);
    PackageError perr = PackageError::None;
    auto info = packageInfo(file.get(), perr);
    if (!info)
        return report(perr == PackageError::Open ? TEVRASDK_UPG_OPEN_FILE_FAILED : TEVRASDK_UPG_READ_FILE_FAILED, -1);

    uint32_t ip = 0;
    if (!proto::parseIpv4(fieldText(job.request.szIP, sizeof job.request.szIP), ip))
        return report(TEVRASDK_UPG_CONNECT_FAILED, -1);
    uint16_t port = job.request.dwServicePort > 0 && job.request.dwServicePort < 65536
        ? static_cast<uint16_t>(job.request.dwServicePort)
        : proto::kDefaultServicePort;

    CDeviceClient client(stop);
    if (client.open(ip, port, Clock::now() + std::min(stall, milliseconds(5000))) != LoginResult::Ok)
        return stop ? void() : report(TEVRASDK_UPG_CONNECT_FAILED, -1);

    report(TEVRASDK_UPG_REQUEST_SENDING, -1);
    switch (client.login(fieldText(job.request.szAccount, sizeof job.request.szAccount),
                         fieldText(job.request.szPassword, sizeof job.request.szPassword), Clock::now() + stall)) {
    case LoginResult::Ok: break;
    case LoginResult::Stopped: return;
    case LoginResult::SendFailed:
    case LoginResult::ConnectFailed: return report(TEVRASDK_UPG_REQUEST_SEND_FAILED, -1);
    default: return report(TEVRASDK_UPG_REQUEST_FAILED, -1);
    }

    CMessageSocket& sock = client.socket();
    const uint32_t id = client.nextRequestId();
    proto::UpgradeBegin begin;
    begin.size = info->size;
    begin.sha256 = info->sha256;
    begin.version = info->version;
    if (sock.send(MsgType::UpgradeBegin, id, proto::encodeUpgradeBegin(begin), Clock::now() + stall) != IoResult::Ok)
        return stop ? void() : report(TEVRASDK_UPG_PACKAGE_REQ_SEND_FAILED, -1);
    proto::Header h;
    std::vector<uint8_t> payload;
    IoResult r = sock.receive(h, payload, Clock::now() + stall);
    auto ack = r == IoResult::Ok && h.type == MsgType::UpgradeBeginAck
        ? proto::parseUpgradeBeginAck(payload.data(), payload.size())
        : std::nullopt;
    if (!ack || ack->status != proto::Status::Ok)
        return stop ? void() : report(TEVRASDK_UPG_PACKAGE_REQ_RECV_FAILED, -1);

    report(TEVRASDK_UPG_PACKAGE_SEND_START, 0);
    // The file is read and sent a run of chunks at a time: one read and one
    // send per run rather than per chunk.
    const size_t chunk = ack->chunkMax;
    const size_t run = chunk * std::max<size_t>(1, std::min(CMessageSocket::kMaxChunksPerSend, kSendRunBytes / chunk));
    std::vector<uint8_t> buf(run);
    uint64_t sent = 0, acked = 0;
    int lastPercent = 0;
    bool failed = false;
    auto handle = [&](const proto::Header& hh, const std::vector<uint8_t>& p) {
        auto v = hh.type == MsgType::UpgradeAck ? proto::parseU64(p.data(), p.size()) : std::nullopt;
        if (!v || *v < acked || *v > sent) {
            failed = true; // anything but a sane acknowledgement mid-transfer
            return;
        }
        acked = *v;
        int percent = static_cast<int>(acked * 100 / info->size);
        if (percent != lastPercent) {
            lastPercent = percent;
            report(TEVRASDK_UPG_PACKAGE_SENDING, percent);
        }
    };
    while (acked < info->size && !failed) {
        // Keep up to a window of unacknowledged bytes in flight.
        while (sent < info->size && sent - acked + chunk <= ack->window) {
            uint64_t room = ack->window - (sent - acked);
            size_t n = static_cast<size_t>(std::min<uint64_t>({run, info->size - sent, room / chunk * chunk}));
            ssize_t got = pread(file.get(), buf.data(), n, static_cast<off_t>(sent));
            if (got != static_cast<ssize_t>(n))
                return report(TEVRASDK_UPG_READ_FILE_FAILED, -1);
            if (sock.sendChunks(id, sent, buf.data(), n, chunk, Clock::now() + stall) != IoResult::Ok)
                return stop ? void() : report(TEVRASDK_UPG_PACKAGE_SEND_FAILED, -1);
            sent += n;
            // Stop at the last acknowledgement: the device's status reports follow it.
            while (!failed && acked < info->size
                   && sock.receiveIfReady(h, payload, Clock::now() + stall) == IoResult::Ok)
                handle(h, payload);
        }
        if (acked >= info->size || failed)
            break;
        // No progress for the stall time-out ends the upload; a slow but
        // moving transfer goes on.
        if (sock.receive(h, payload, Clock::now() + stall) != IoResult::Ok)
            return stop ? void() : report(TEVRASDK_UPG_PACKAGE_SEND_FAILED, -1);
        handle(h, payload);
    }
    if (failed)
        return report(TEVRASDK_UPG_PACKAGE_SEND_FAILED, -1);
    report(TEVRASDK_UPG_PACKAGE_SENT, 100);
    report(TEVRASDK_UPG_WAIT_DEVICE_CHECK, -1);

    bool rebooting = false, writing = false;
    while (!rebooting) {
        r = sock.receive(h, payload, Clock::now() + stall);
        if (r == IoResult::Stopped)
            return;
        if (r == IoResult::Closed && writing)
            break; // gone to reboot without a word
        auto st = r == IoResult::Ok && h.type == MsgType::UpgradeStatus
            ? proto::parseUpgradeStatus(payload.data(), payload.size())
            : std::nullopt;
        if (!st)
            return report(TEVRASDK_UPG_PACKAGE_SEND_FAILED, -1);
        switch (st->state) {
        case proto::UpgradeState::Verifying: break;
        case proto::UpgradeState::VerifyFailed: return report(TEVRASDK_UPG_DEVICE_UNPACK_ERROR, -1);
        case proto::UpgradeState::Writing:
            writing = true;
            report(TEVRASDK_UPG_UPGRADING, -1);
            break;
        case proto::UpgradeState::Rebooting: rebooting = true; break;
        }
    }
    sock.close();
    // Nothing of the upload is kept while the device reboots.
    file.reset();
    std::vector<uint8_t>().swap(buf);
    report(TEVRASDK_UPG_WAIT_DEVICE_ANSWER, -1);
    // The upload is over: the next queued one may start while this device reboots.
    sched.uploadFinished(job);
    auto rec = findDevice(s, ip, Clock::now() + rebootWait(s), stop);
    if (!rec)
        return stop ? void() : report(TEVRASDK_UPG_CONNECT_FAILED, -1); // never came back
    if (info->version.empty() || info->version == rec->szSwVersion)
        report(TEVRASDK_UPG_DONE, 100);
    else
        report(TEVRASDK_UPG_DEVICE_UNPACK_ERROR, -1);
}

} // namespace tevra::sdk
