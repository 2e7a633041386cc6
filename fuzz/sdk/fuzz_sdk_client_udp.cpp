// SDK side, UDP: a discovery answer as the search receives it.
#include "DevProtocol.h"

#include <cstring>

using namespace tevra::proto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t requestId;
    std::memcpy(&requestId, data, 4); // the search's id, so matching answers get through
    DeviceSearchRecord rec;
    if (parseAnnounceDatagram(data + 4, size - 4, requestId, rec)) {
        // What the SDK promises a receiver: every text field terminated inside it.
        if (!memchr(rec.szIP, 0, sizeof rec.szIP) || !memchr(rec.szName, 0, sizeof rec.szName)
            || !memchr(rec.szUuid, 0, sizeof rec.szUuid) || !memchr(rec.szSwVersion, 0, sizeof rec.szSwVersion)
            || !memchr(rec.szType, 0, sizeof rec.szType) || !memchr(rec.szMac, 0, sizeof rec.szMac))
            __builtin_trap();
        volatile size_t n = strlen(rec.szName) + strlen(rec.szHwVersion) + strlen(rec.szSerial);
        (void)n;
    }
    return 0;
}
