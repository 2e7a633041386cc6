// Device side, TCP: a stream of framed messages as a device session reads
// them, through the SCRAM server and every request parser.
#include "CScram.h"
#include "DevProtocol.h"
#include "Reencode.h"

using namespace tevra::proto;

static const ScramKeys& deviceKeys()
{
    static ScramKeys keys = deriveScramKeys("admin", "pw", std::vector<uint8_t>(16, 7));
    return keys;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CScramServer server(deviceKeys());
    while (size >= kHeaderSize) {
        Header h;
        if (parseHeader(data, size, h) != HeaderCheck::Ok || h.length > size - kHeaderSize)
            return 0; // the session closes here
        const uint8_t* p = data + kHeaderSize;
        switch (h.type) {
        case MsgType::AuthStart:
            expectReencodes(parseText(p, h.length), encodeText, parseText);
            if (auto t = parseText(p, h.length))
                server.serverFirst(*t);
            break;
        case MsgType::AuthProof:
            if (auto t = parseText(p, h.length))
                server.serverFinal(*t);
            break;
        case MsgType::UpgradeBegin:
            expectReencodes(parseUpgradeBegin(p, h.length), encodeUpgradeBegin, parseUpgradeBegin);
            break;
        case MsgType::UpgradeChunk:
            if (auto c = parseChunk(p, h.length))
                if (c->size > kChunkMax || c->data + c->size != p + h.length)
                    __builtin_trap();
            break;
        case MsgType::NetConfig:
            if (auto f = parseNetConfig(p, h.length))
                validNetConfig(f->ip, f->gateway);
            break;
        default: break;
        }
        data += kHeaderSize + h.length;
        size -= kHeaderSize + h.length;
    }
    parsePackageHeader(data, size); // the device reads the received package's head
    return 0;
}
