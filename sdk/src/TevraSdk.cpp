// The exported C functions: argument checks, then the SDK's classes.
#include "TevraSdk.h"

#include "CDeviceClient.h"
#include "CSdkContext.h"
#include "CSearch.h"
#include "CUpgradeScheduler.h"
#include "DevProtocol.h"

#include <cstddef>
#include <cstring>
#include <exception>

// Callers pass these structs as plain memory, and netConfig sends a NetConfigRequest to the device
// byte for byte. The offsets are therefore part of the interface: a field that is added, resized
// or padded differently must stop the build here rather than shift the data behind it.
static_assert(sizeof(DeviceSearchRecord) == TEVRASDK_RECORD_SIZE);
static_assert(offsetof(DeviceSearchRecord, szIP) == 12);
static_assert(offsetof(DeviceSearchRecord, szGateway) == 28);
static_assert(offsetof(DeviceSearchRecord, szMac) == 60);
static_assert(offsetof(DeviceSearchRecord, szType) == 116);
static_assert(offsetof(DeviceSearchRecord, szName) == 226);
static_assert(offsetof(DeviceSearchRecord, szHwVersion) == 292);
static_assert(offsetof(DeviceSearchRecord, szSwVersion) == 324);
static_assert(offsetof(DeviceSearchRecord, szUuid) == 416);
static_assert(offsetof(DeviceSearchRecord, dwUptime) == 448);
static_assert(offsetof(DeviceSearchRecord, dwFreeMemory) == 452);
static_assert(sizeof(UpgradeRequest) == TEVRASDK_UPGRADE_REQUEST_SIZE);
static_assert(offsetof(UpgradeRequest, szAccount) == 20);
static_assert(sizeof(NetConfigRequest) == TEVRASDK_NETCONFIG_REQUEST_SIZE);
static_assert(offsetof(NetConfigRequest, szGateway) == 24);
static_assert(offsetof(NetConfigRequest, szMac) == 56);
static_assert(offsetof(NetConfigRequest, dwUptime) == 444);

using namespace tevra;
using namespace tevra::sdk;

namespace {

CSdkContext& ctx() { return CSdkContext::instance(); }

// The calling thread's latest configuration failure.
struct Failure {
    int reason = TEVRASDK_REASON_NONE;
    int detail = 0;
};
// Kept per thread, so configuration calls running in parallel do not overwrite each other's
// reason. TEVRASDK_GetConfigFailure has to be called on the thread whose TEVRASDK_AdvDeviceConfig
// call failed.
thread_local Failure t_configFailure;

// Nothing may throw across the C boundary.
template <typename F> int guarded(F&& f)
{
    // The result of f passes through unchanged; an exception, for instance from a failed
    // allocation, is turned into a plain error code.
    try {
        return f();
    } catch (const std::exception&) {
        return TEVRASDK_E_NETWORK;
    } catch (...) {
        return TEVRASDK_E_NETWORK;
    }
}

int startSearch(TEVRASDK_SearchCallback found, void* user, int timeoutMs, bool multicast)
{
    if (!ctx().running())
        return TEVRASDK_E_NOT_INIT;
    if (!found || timeoutMs <= 0 || timeoutMs > 600000)
        return TEVRASDK_E_ARGUMENT;
    SearchRequest req;
    // The request holds its own copy of the settings, so a later change of address or port does
    // not touch a search already begun.
    req.settings = ctx().settings();
    req.multicast = multicast;
    req.timeoutMs = timeoutMs;
    req.callback = found;
    req.ticket = ctx().gate().issue(user);
    // The lambda copies req, and with it a share in the ticket, because the local one is gone once
    // this function returns. TEVRASDK_OK says only that the search was started; runSearch reports
    // devices through the callback and gives no result if its socket cannot be opened.
    ctx().startWorker([req] { runSearch(ctx(), req); });
    return TEVRASDK_OK;
}

// The length is bounded by the field, so text that fills its array without a terminating zero is
// not read past the end.
std::string fieldText(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Returns rc, remembering why for TEVRASDK_GetConfigFailure.
int configResult(int rc, int reason = TEVRASDK_REASON_NONE, int detail = 0)
{
    // Success overrides whatever was passed or stored before, so an old reason does not outlive a
    // later call that worked.
    t_configFailure = {rc == TEVRASDK_OK ? TEVRASDK_REASON_NONE : reason, rc == TEVRASDK_OK ? 0 : detail};
    return rc;
}

// Rounds up: 1 ms gives 1, 1500 ms gives 2 and 2000 ms stays 2.
int seconds(int ms) { return (ms + 999) / 1000; }

// Connects, logs in, sends one request and waits for one reply, all on the caller's thread. Each
// way out goes through configResult, so the return code and the stored reason belong to the same
// call.
int netConfig(const DeviceSearchRecord& device, const NetConfigRequest& in, int timeoutMs)
{
    std::string account, password;
    if (!ctx().credentials(account, password))
        return configResult(TEVRASDK_E_AUTH, TEVRASDK_REASON_AUTH);
    // Refuse locally what the device would refuse anyway.
    if (!proto::validNetConfig(fieldText(in.szIP, sizeof in.szIP), fieldText(in.szGateway, sizeof in.szGateway)))
        return configResult(TEVRASDK_E_ARGUMENT, TEVRASDK_REASON_REJECTED);
    // This is the address the device has now, taken from its search record; the new one travels
    // inside the request.
    uint32_t ip = 0;
    if (!proto::parseIpv4(fieldText(device.szIP, sizeof device.szIP), ip))
        return configResult(TEVRASDK_E_ARGUMENT, TEVRASDK_REASON_CONNECT);
    // A port outside 1 to 65535 falls back to the default before the cast could cut it to 16 bits;
    // 0 and 70000 both end up there.
    uint16_t port = device.dwServicePort > 0 && device.dwServicePort < 65536 ? static_cast<uint16_t>(device.dwServicePort)
                                                                             : proto::kDefaultServicePort;
    // One deadline covers all steps instead of a fresh time-out for each. With 5000 ms, a connect
    // and login that take 3000 ms leave 2000 ms for the request and its reply.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int noAnswer = seconds(timeoutMs);
    CDeviceClient client(ctx().stopFlag());
    switch (client.open(ip, port, deadline)) {
    case LoginResult::Ok: break;
    case LoginResult::Stopped: return configResult(TEVRASDK_E_NOT_INIT, TEVRASDK_REASON_CONNECT);
    default:
        // The remaining results of open are not told apart by cause, so the clock decides: past
        // the deadline it counts as no answer, before it as a failed connection.
        return Clock::now() >= deadline ? configResult(TEVRASDK_E_TIMEOUT, TEVRASDK_REASON_NO_ANSWER, noAnswer)
                                        : configResult(TEVRASDK_E_NETWORK, TEVRASDK_REASON_CONNECT);
    }
    switch (client.login(account, password, deadline)) {
    case LoginResult::Ok: break;
    case LoginResult::NoAnswer: return configResult(TEVRASDK_E_TIMEOUT, TEVRASDK_REASON_NO_ANSWER, noAnswer);
    case LoginResult::Refused:
    case LoginResult::RateLimited: return configResult(TEVRASDK_E_AUTH, TEVRASDK_REASON_AUTH);
    case LoginResult::BadReply: return configResult(TEVRASDK_E_NETWORK, TEVRASDK_REASON_BAD_REPLY);
    case LoginResult::Stopped: return configResult(TEVRASDK_E_NOT_INIT, TEVRASDK_REASON_CONNECT);
    default: return configResult(TEVRASDK_E_NETWORK, TEVRASDK_REASON_DROPPED, 0);
    }
    // The struct's memory is the message body as it stands. The same vector later takes the reply,
    // which is fine because the request has been sent by then.
    std::vector<uint8_t> payload(reinterpret_cast<const uint8_t*>(&in), reinterpret_cast<const uint8_t*>(&in) + sizeof in);
    uint32_t id = client.nextRequestId();
    CMessageSocket& sock = client.socket();
    if (sock.send(proto::MsgType::NetConfig, id, payload, deadline) != IoResult::Ok)
        return configResult(TEVRASDK_E_NETWORK, TEVRASDK_REASON_DROPPED, 0);
    proto::Header h;
    IoResult r = sock.receive(h, payload, deadline);
    if (r == IoResult::Timeout)
        return configResult(TEVRASDK_E_TIMEOUT, TEVRASDK_REASON_NO_ANSWER, noAnswer);
    if (r != IoResult::Ok)
        return r == IoResult::Malformed ? configResult(TEVRASDK_E_NETWORK, TEVRASDK_REASON_BAD_REPLY)
                                        : configResult(TEVRASDK_E_NETWORK, TEVRASDK_REASON_DROPPED, 0);
    // The reply must be of the right type and carry the id of this request. Anything else leaves
    // ack empty and ends as a bad reply; no second message is read.
    auto ack = h.type == proto::MsgType::NetConfigAck && h.requestId == id
        ? proto::parseStatus(payload.data(), payload.size())
        : std::nullopt;
    if (!ack)
        return configResult(TEVRASDK_E_NETWORK, TEVRASDK_REASON_BAD_REPLY);
    if (ack->status == proto::Status::Ok)
        return configResult(TEVRASDK_OK);
    // A login that succeeded does not rule this out, as the device can still answer the request
    // itself with this status.
    if (ack->status == proto::Status::NotAuthenticated)
        return configResult(TEVRASDK_E_AUTH, TEVRASDK_REASON_AUTH);
    // The device says which rule the address broke; "taken" has its own reason.
    if (ack->status == proto::Status::InvalidAddress && ack->detail == proto::kNetConfigAddressTaken)
        return configResult(TEVRASDK_E_REFUSED, TEVRASDK_REASON_ADDRESS_IN_USE);
    return configResult(TEVRASDK_E_REFUSED, TEVRASDK_REASON_REJECTED, static_cast<int>(ack->detail));
}

} // namespace

extern "C" {

int TEVRASDK_Init(void)
{
    return guarded([] { return ctx().init(); });
}

int TEVRASDK_Cleanup(void)
{
    return guarded([] { return ctx().cleanup(); });
}

int TEVRASDK_SetLocalNicAddr(const char* localIp)
{
    return guarded([&] {
        // Host byte order, as openProbeSocket applies htonl later. A null or empty string keeps
        // this loopback address, while text that does not parse returns before setLocalIp, leaving
        // the earlier setting in place.
        uint32_t ip = 0x7F000001;
        if (localIp && *localIp && !proto::parseIpv4(std::string(localIp, strnlen(localIp, 64)), ip))
            return TEVRASDK_E_ARGUMENT;
        ctx().setLocalIp(ip);
        return TEVRASDK_OK;
    });
}

int TEVRASDK_SearchDevices_V2(TEVRASDK_SearchCallback found, void* user, int timeoutMs)
{
    // Without multicast the probes go to the subnet broadcast address only; the V3 call sends each
    // to the multicast group as well.
    return guarded([&] { return startSearch(found, user, timeoutMs, false); });
}

int TEVRASDK_SearchDevices_V3(TEVRASDK_SearchCallback found, void* user, int timeoutMs)
{
    return guarded([&] { return startSearch(found, user, timeoutMs, true); });
}

int TEVRASDK_SetCredentials(const char* account, const char* password)
{
    return guarded([&] {
        // Scanning stops at 64 characters, so 63 are accepted and 64 are refused. If either
        // pointer is null the length check is skipped and both are handed on as they are.
        if (account && password && (strnlen(account, 64) > 63 || strnlen(password, 64) > 63))
            return TEVRASDK_E_ARGUMENT;
        ctx().setCredentials(account, password);
        return TEVRASDK_OK;
    });
}

int TEVRASDK_FirewareUpgrade(const UpgradeRequest* request, const char* filePath, TEVRASDK_ProgressCallback progress,
                             unsigned int index, void* user)
{
    return guarded([&] {
        const unsigned generation = ctx().generation(); // before the look at running()
        if (!ctx().running())
            return TEVRASDK_E_NOT_INIT;
        if (!request || !filePath || !*filePath || !progress)
            return TEVRASDK_E_ARGUMENT;
        UpgradeJob job;
        job.generation = generation;
        job.request = *request;
        job.path = filePath;
        job.callback = progress;
        job.index = index;
        job.ticket = ctx().gate().issue(user);
        // Refused when TEVRASDK_Cleanup ran meanwhile.
        return ctx().upgrades().submit(std::move(job)) ? TEVRASDK_OK : TEVRASDK_E_NOT_INIT;
    });
}

int TEVRASDK_AdvDeviceConfig(void* device, int command, const void* in, int inSize, void* out, int outSize,
                             int timeoutMs)
{
    return guarded([&] {
        if (!ctx().running())
            return configResult(TEVRASDK_E_NOT_INIT, TEVRASDK_REASON_CONNECT);
        if (command != TEVRASDK_CMD_NETCONFIG)
            return configResult(TEVRASDK_E_UNSUPPORTED, TEVRASDK_REASON_REJECTED);
        if (!device || !in || inSize != TEVRASDK_NETCONFIG_REQUEST_SIZE || timeoutMs <= 0 || timeoutMs > 600000)
            return configResult(TEVRASDK_E_ARGUMENT, TEVRASDK_REASON_REJECTED);
        DeviceSearchRecord rec;
        // Copied rather than cast, since a void pointer promises no alignment. No size comes with
        // device, so it must point to a whole record; the length of in was checked above.
        std::memcpy(&rec, device, sizeof rec);
        NetConfigRequest req;
        std::memcpy(&req, in, sizeof req);
        return netConfig(rec, req, timeoutMs);
    });
}

int TEVRASDK_GetUpgradeFailure(unsigned int index, int* reason, int* detail)
{
    return guarded([&] {
        if (!reason || !detail)
            return TEVRASDK_E_ARGUMENT;
        ctx().upgradeFailure(index, *reason, *detail);
        return TEVRASDK_OK;
    });
}

int TEVRASDK_GetConfigFailure(int* reason, int* detail)
{
    return guarded([&] {
        if (!reason || !detail)
            return TEVRASDK_E_ARGUMENT;
        *reason = t_configFailure.reason;
        *detail = t_configFailure.detail;
        return TEVRASDK_OK;
    });
}

int TEVRASDK_CancelCallbacks(void* user)
{
    return guarded([&] {
        ctx().gate().cancel(user);
        return TEVRASDK_OK;
    });
}

int TEVRASDK_SetMaxUpgrades(int maxConcurrent)
{
    return guarded([&] {
        // With 0, submit would find m_running < 0 false and leave each job waiting.
        if (maxConcurrent < 1 || maxConcurrent > 64)
            return TEVRASDK_E_ARGUMENT;
        ctx().setMaxUpgrades(maxConcurrent);
        return TEVRASDK_OK;
    });
}

int TEVRASDK_SetStallTimeout(int timeoutMs)
{
    return guarded([&] {
        // runUpgrade waits this long for single answers, but caps its connect at 5000 ms even when
        // the value is larger.
        if (timeoutMs < 100 || timeoutMs > 600000)
            return TEVRASDK_E_ARGUMENT;
        ctx().setStallMs(timeoutMs);
        return TEVRASDK_OK;
    });
}

int TEVRASDK_SetPhaseDeadlines(int verifyMs, int writeMs, int rebootMs)
{
    return guarded([&] {
        // Zero is let through as well as 100 to 3600000. All three values are checked before the
        // call that stores them, so one bad value changes nothing.
        for (int ms : {verifyMs, writeMs, rebootMs})
            if (ms != 0 && (ms < 100 || ms > 3600000))
                return TEVRASDK_E_ARGUMENT;
        ctx().setPhaseDeadlines(verifyMs, writeMs, rebootMs);
        return TEVRASDK_OK;
    });
}

int TEVRASDK_SetDiscoveryPort(int port)
{
    return guarded([&] {
        // Checked before the cast, which would turn 65536 into 0.
        if (port < 1 || port > 65535)
            return TEVRASDK_E_ARGUMENT;
        ctx().setDiscoveryPort(static_cast<uint16_t>(port));
        return TEVRASDK_OK;
    });
}

} // extern "C"
