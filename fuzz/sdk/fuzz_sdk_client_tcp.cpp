// SDK side, TCP: a device's answers as the SDK reads them, through the SCRAM
// client and every reply parser; the tail doubles as a package file head.
#include "CScram.h"
#include "DevProtocol.h"

using namespace tevra::proto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CScramClient client("admin", "pw");
    client.clientFirst();
    parsePackageHeader(data, size);
    while (size >= kHeaderSize) {
        Header h;
        if (parseHeader(data, size, h) != HeaderCheck::Ok || h.length > size - kHeaderSize)
            return 0;
        const uint8_t* p = data + kHeaderSize;
        switch (h.type) {
        case MsgType::AuthChallenge:
            if (auto t = parseText(p, h.length))
                client.clientFinal(*t);
            break;
        case MsgType::AuthResult:
            if (auto r = parseAuthResult(p, h.length))
                client.verifyServerFinal(r->serverFinal);
            break;
        case MsgType::UpgradeBeginAck:
            if (auto a = parseUpgradeBeginAck(p, h.length))
                if (a->status == Status::Ok && (a->chunkMax == 0 || a->chunkMax > kChunkMax || a->window < a->chunkMax))
                    __builtin_trap(); // the upload loop relies on these bounds
            break;
        case MsgType::UpgradeAck: parseU64(p, h.length); break;
        case MsgType::UpgradeStatus: parseUpgradeStatus(p, h.length); break;
        case MsgType::NetConfigAck:
        case MsgType::Error: parseStatus(p, h.length); break;
        default: break;
        }
        data += kHeaderSize + h.length;
        size -= kHeaderSize + h.length;
    }
    return 0;
}
