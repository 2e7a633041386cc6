// One device's firmware upload: login, begin, acknowledged chunks, device
// verification, reboot, and rediscovery with the new software version.
#include "CDeviceClient.h"
#include "CPackageFile.h"
#include "CPackageInfo.h"
#include "CSdkContext.h"
#include "CSearch.h"
#include "CUpgradeScheduler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tevra::sdk {

using proto::MsgType;
using std::chrono::milliseconds;

namespace {

std::string fieldText(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Bytes handed to the socket at a time, as consecutive chunks. The data
// goes from the page cache to the socket without passing through a buffer
// of this process, so none limits the run; it matches the look for
// acknowledgements below.
constexpr size_t kSendRunBytes = 256 * 1024;

// Bytes sent between looks for the device's acknowledgements while the
// window is open. Devices acknowledge every few hundred KiB; a look (a
// poll) after every run found nothing most of the time.
constexpr uint64_t kAckLookBytes = 256 * 1024;

// Whole seconds for a failure's detail, rounded up so "within 0 s" never shows.
int seconds(milliseconds ms) { return static_cast<int>((ms.count() + 999) / 1000); }

} // namespace

void runUpgrade(CSdkContext& ctx, CUpgradeScheduler& sched, UpgradeJob& job)
{
    auto report = [&](int status, int percent) { sched.report(job, status, percent); };
    auto fail = [&](int status, int reason, int detail = 0) { sched.fail(job, status, reason, detail); };
    const auto& stop = ctx.stopFlag();
    Settings s = ctx.settings();
    milliseconds stall = s.stall();
    // Why a wait on the device ended badly, for a failure at `percent`.
    auto ioReason = [&](IoResult r, int percent) {
        switch (r) {
        case IoResult::Timeout: return std::pair{TEVRASDK_REASON_NO_ANSWER, seconds(stall)};
        case IoResult::Malformed: return std::pair{TEVRASDK_REASON_BAD_REPLY, 0};
        default: return std::pair{TEVRASDK_REASON_DROPPED, percent};
        }
    };
    auto failIo = [&](int status, IoResult r, int percent) {
        if (r == IoResult::Stopped || stop)
            return;
        auto [reason, detail] = ioReason(r, percent);
        fail(status, reason, detail);
    };

    // Everything up to the login. A staged job (see CUpgradeScheduler.h)
    // does it ahead of its slot and keeps what it came to: a failure is
    // reported once the slot is the job's, in the order it would have been.
    struct Failure {
        int status, reason, detail;
    };
    const bool loggedInAhead = job.stage != nullptr;
    std::optional<Failure> early; // before "sending request"
    std::optional<Failure> loginFailure;
    bool connectFailed = false; // early is the connection's failure
    bool stopped = false;
    bool announced = false; // "sending request" reported

    CPackageFile file;
    std::optional<PackageInfo> info;
    uint32_t ip = 0;
    uint16_t port = 0;
    CDeviceClient client(stop);
    // announce: report "sending request" once connected (a job in its slot
    // does; a staged one reports it when the slot is its own).
    auto connectAndLogin = [&](bool announce) {
        if (client.open(ip, port, Clock::now() + std::min(stall, milliseconds(5000))) != LoginResult::Ok) {
            stopped = stop;
            connectFailed = true;
            early = Failure{TEVRASDK_UPG_CONNECT_FAILED, TEVRASDK_REASON_CONNECT, 0};
            return;
        }
        if (announce) {
            report(TEVRASDK_UPG_REQUEST_SENDING, -1);
            announced = true;
        }
        switch (client.login(fieldText(job.request.szAccount, sizeof job.request.szAccount),
                             fieldText(job.request.szPassword, sizeof job.request.szPassword),
                             Clock::now() + stall)) {
        case LoginResult::Ok: break;
        case LoginResult::Stopped: stopped = true; break;
        case LoginResult::SendFailed:
        case LoginResult::ConnectFailed:
            loginFailure = Failure{TEVRASDK_UPG_REQUEST_SEND_FAILED, TEVRASDK_REASON_DROPPED, 0};
            break;
        case LoginResult::Refused:
        case LoginResult::RateLimited:
            loginFailure = Failure{TEVRASDK_UPG_REQUEST_FAILED, TEVRASDK_REASON_AUTH, 0};
            break;
        case LoginResult::NoAnswer:
            loginFailure = Failure{TEVRASDK_UPG_REQUEST_FAILED, TEVRASDK_REASON_NO_ANSWER, seconds(stall)};
            break;
        case LoginResult::Dropped:
            loginFailure = Failure{TEVRASDK_UPG_REQUEST_FAILED, TEVRASDK_REASON_DROPPED, 0};
            break;
        case LoginResult::BadReply:
            loginFailure = Failure{TEVRASDK_UPG_REQUEST_FAILED, TEVRASDK_REASON_BAD_REPLY, 0};
            break;
        }
    };
    [&] {
        if (!file.open(job.path.c_str())) {
            early = Failure{TEVRASDK_UPG_OPEN_FILE_FAILED, TEVRASDK_REASON_FILE, 0};
            return;
        }
        PackageError perr = PackageError::None;
        info = packageInfo(file.fd(), perr);
        if (!info) {
            early = Failure{perr == PackageError::Open ? TEVRASDK_UPG_OPEN_FILE_FAILED : TEVRASDK_UPG_READ_FILE_FAILED,
                            TEVRASDK_REASON_FILE, 0};
            return;
        }
        // What is sent must be what was hashed: the upload refuses to go on
        // once the file is another version.
        file.pin(info->stamp);
        if (!proto::parseIpv4(fieldText(job.request.szIP, sizeof job.request.szIP), ip)) {
            early = Failure{TEVRASDK_UPG_CONNECT_FAILED, TEVRASDK_REASON_CONNECT, 0};
            return;
        }
        port = job.request.dwServicePort > 0 && job.request.dwServicePort < 65536
            ? static_cast<uint16_t>(job.request.dwServicePort)
            : proto::kDefaultServicePort;
        connectAndLogin(!loggedInAhead);
    }();
    if (stopped || !sched.awaitSlot(job))
        return;
    if (loggedInAhead) {
        // What was set while the job waited applies to it, as to any upload
        // that starts now.
        s = ctx.settings();
        stall = s.stall();
        // Only what cannot have changed since stands: the file, the address
        // and a refused login (asking again would count as another failed
        // attempt at the device). No connection, no answer or a dropped
        // one is tried again now, as it would have been without staging.
        const bool refused = loginFailure && loginFailure->reason == TEVRASDK_REASON_AUTH;
        if (connectFailed || (loginFailure && !refused)) {
            early.reset();
            loginFailure.reset();
            connectFailed = false;
            connectAndLogin(true);
            if (stopped)
                return;
        }
    }
    if (early)
        return fail(early->status, early->reason, early->detail);
    if (loginFailure) {
        if (!announced)
            report(TEVRASDK_UPG_REQUEST_SENDING, -1);
        return fail(loginFailure->status, loginFailure->reason, loginFailure->detail);
    }

    CMessageSocket& sock = client.socket();
    uint32_t id = client.nextRequestId();
    proto::UpgradeBegin begin;
    begin.size = info->size;
    begin.sha256 = info->sha256;
    begin.version = info->version;
    proto::Header h;
    std::vector<uint8_t> payload;
    IoResult r = IoResult::Ok;
    bool beginSent = false;
    for (int attempt = 0;; ++attempt) {
        sock.setChunkSource(s.chunkSource);
        r = sock.send(MsgType::UpgradeBegin, id, proto::encodeUpgradeBegin(begin), Clock::now() + stall);
        beginSent = r == IoResult::Ok;
        if (beginSent)
            r = sock.receive(h, payload, Clock::now() + stall);
        // A session opened ahead (nothing reported for it yet) may have been
        // closed or forgotten by the device while the job waited for its
        // slot: connect and log in again, once, as without staging.
        const bool lost = r == IoResult::Closed || r == IoResult::Error || (r == IoResult::Ok && h.type == MsgType::Error);
        if (!lost || announced || attempt > 0)
            break;
        sock.close();
        connectAndLogin(true);
        if (stopped)
            return;
        if (early)
            return fail(early->status, early->reason, early->detail);
        if (loginFailure)
            return fail(loginFailure->status, loginFailure->reason, loginFailure->detail);
        id = client.nextRequestId();
    }
    if (r == IoResult::Stopped || stop)
        return;
    if (!announced)
        report(TEVRASDK_UPG_REQUEST_SENDING, -1);
    if (r != IoResult::Ok)
        return failIo(beginSent ? TEVRASDK_UPG_PACKAGE_REQ_RECV_FAILED : TEVRASDK_UPG_PACKAGE_REQ_SEND_FAILED, r, 0);
    auto ack = h.type == MsgType::UpgradeBeginAck ? proto::parseUpgradeBeginAck(payload.data(), payload.size())
                                                  : std::nullopt;
    if (!ack)
        return fail(TEVRASDK_UPG_PACKAGE_REQ_RECV_FAILED, TEVRASDK_REASON_BAD_REPLY);
    if (ack->status != proto::Status::Ok) // detail: the device's status (4 too large, 6 busy)
        return fail(TEVRASDK_UPG_PACKAGE_REQ_RECV_FAILED, TEVRASDK_REASON_REJECTED, static_cast<int>(ack->status));
    report(TEVRASDK_UPG_PACKAGE_SEND_START, 0);
    const size_t chunk = ack->chunkMax;
    const size_t run = chunk * std::max<size_t>(1, std::min(CMessageSocket::kMaxChunksPerSend, kSendRunBytes / chunk));
    uint64_t sent = 0, acked = 0, lastLook = 0;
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
            r = sock.sendFileChunks(id, file, sent, n, chunk, Clock::now() + stall);
            // The last bytes are out: had the file been written in place since
            // it was hashed, the device would get a mix of two versions.
            if (r == IoResult::Ok && sent + n == info->size && !file.unchanged())
                r = IoResult::FileError;
            if (r == IoResult::FileError)
                return fail(TEVRASDK_UPG_READ_FILE_FAILED, TEVRASDK_REASON_FILE);
            if (r != IoResult::Ok)
                return failIo(TEVRASDK_UPG_PACKAGE_SEND_FAILED, r, lastPercent);
            sent += n;
            if (sent == info->size) // only the device's last acknowledgements and its checks are left
                sched.lastBytesSent(job);
            if (sent < info->size && sent - acked + chunk > ack->window)
                break; // full: the wait below takes what has come
            if (sent - lastLook < kAckLookBytes && sent < info->size)
                continue;
            lastLook = sent;
            // Stop at the last acknowledgement: the device's status reports follow it.
            while (!failed && acked < info->size
                   && sock.receiveIfReady(h, payload, Clock::now() + stall) == IoResult::Ok)
                handle(h, payload);
        }
        if (acked >= info->size || failed)
            break;
        // No progress for the stall time-out ends the upload; a slow but
        // moving transfer goes on.
        r = sock.receive(h, payload, Clock::now() + stall);
        if (r != IoResult::Ok)
            return failIo(TEVRASDK_UPG_PACKAGE_SEND_FAILED, r, lastPercent);
        handle(h, payload);
    }
    if (failed)
        return fail(TEVRASDK_UPG_PACKAGE_SEND_FAILED, TEVRASDK_REASON_BAD_REPLY);
    report(TEVRASDK_UPG_PACKAGE_SENT, 100);
    report(TEVRASDK_UPG_WAIT_DEVICE_CHECK, -1);

    // Verifying and writing each have an overall deadline: a device that
    // keeps repeating a state holds the upload's slot no longer than that.
    // Silence while verifying still ends after the stall time-out; while
    // writing only the (longer) writing deadline counts, as the flash takes
    // its time. Repeated states are reported once (the dispatcher drops them).
    bool writing = false, rebooting = false, writeOverdue = false;
    auto phaseEnd = Clock::now() + s.verifyDeadline();
    while (!rebooting) {
        if (stop)
            return; // a storm never lets the socket wait, so look here
        auto now = Clock::now();
        if (now >= phaseEnd) {
            if (!writing)
                return fail(TEVRASDK_UPG_DEVICE_UNPACK_ERROR, TEVRASDK_REASON_DEADLINE, seconds(s.verifyDeadline()));
            writeOverdue = true; // maybe rebooting without a word: look for it below
            break;
        }
        r = sock.receive(h, payload, writing ? phaseEnd : std::min(now + stall, phaseEnd));
        if (r == IoResult::Stopped)
            return;
        if (r == IoResult::Timeout && (writing || Clock::now() >= phaseEnd))
            continue;
        if (r == IoResult::Closed && writing)
            break; // gone to reboot without a word
        if (r != IoResult::Ok)
            return failIo(TEVRASDK_UPG_PACKAGE_SEND_FAILED, r, 100);
        auto st = h.type == MsgType::UpgradeStatus ? proto::parseUpgradeStatus(payload.data(), payload.size())
                                                   : std::nullopt;
        if (!st)
            return fail(TEVRASDK_UPG_PACKAGE_SEND_FAILED, TEVRASDK_REASON_BAD_REPLY);
        switch (st->state) {
        case proto::UpgradeState::Verifying: break;
        case proto::UpgradeState::VerifyFailed: // detail: 1 hash mismatch, 2 package header or version
            return fail(TEVRASDK_UPG_DEVICE_UNPACK_ERROR, TEVRASDK_REASON_REJECTED, static_cast<int>(st->detail));
        case proto::UpgradeState::Writing:
            if (!writing) {
                writing = true;
                phaseEnd = Clock::now() + s.writeDeadline();
            }
            report(TEVRASDK_UPG_UPGRADING, -1);
            break;
        case proto::UpgradeState::Rebooting: rebooting = true; break;
        }
    }
    sock.close();
    // Nothing of the upload is kept while the device reboots.
    file.close();
    report(TEVRASDK_UPG_WAIT_DEVICE_ANSWER, -1);
    // The upload is over: the next queued one may start while this device reboots.
    sched.uploadFinished(job);
    auto rec = findDevice(s, ip, Clock::now() + s.rebootWait(), stop);
    if (!rec) { // never came back
        if (stop)
            return;
        if (writeOverdue)
            return fail(TEVRASDK_UPG_CONNECT_FAILED, TEVRASDK_REASON_DEADLINE, seconds(s.writeDeadline()));
        return fail(TEVRASDK_UPG_CONNECT_FAILED, TEVRASDK_REASON_NO_ANSWER, seconds(s.rebootWait()));
    }
    if (info->version.empty() || info->version == rec->szSwVersion)
        report(TEVRASDK_UPG_DONE, 100);
    else
        fail(TEVRASDK_UPG_DEVICE_UNPACK_ERROR, TEVRASDK_REASON_WRONG_VERSION);
}

} // namespace tevra::sdk
