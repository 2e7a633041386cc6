// Discovery: probes by subnet broadcast (and multicast), collects the
// answers, reports each device once.
#pragma once

#include "CCallbackGate.h"
#include "CSdkContext.h"
#include "CSdkSocket.h"

#include <TevraSdk.h>

#include <optional>
#include <string>

namespace tevra::sdk {

struct SearchRequest {
    Settings settings;
    bool multicast = true;
    int timeoutMs = 5000;
    TEVRASDK_SearchCallback callback = nullptr;
    std::shared_ptr<CallbackTicket> ticket;
};

// Runs one whole search on the calling (SDK) thread.
void runSearch(CSdkContext& ctx, const SearchRequest& req);

// Asks the device at deviceIp alone (filtered probe) until it answers or
// the deadline passes; the answer's record.
std::optional<DeviceSearchRecord> findDevice(const Settings& settings, uint32_t deviceIp, Clock::time_point deadline,
                                             const std::atomic<bool>& stop);

} // namespace tevra::sdk
