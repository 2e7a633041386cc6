// Device side, UDP: what a device does with any datagram on the discovery port.
#include "DevProtocol.h"

using namespace tevra::proto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Header h;
    if (parseHeader(data, size, h) != HeaderCheck::Ok || h.type != MsgType::Probe || h.length != size - kHeaderSize)
        return 0;
    if (auto p = parseProbe(data + kHeaderSize, h.length)) {
        uint32_t ip = 0;
        if (!p->filterIp.empty() && !parseIpv4(p->filterIp, ip))
            __builtin_trap(); // parseProbe promised a usable filter
    }
    return 0;
}
