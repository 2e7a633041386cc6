// SDK side, TCP: a device's answers as the SDK reads them, through the SCRAM
// client and every reply parser; the tail doubles as a package file head.
#include "CScram.h"
#include "DevProtocol.h"
#include "Reencode.h"

using namespace tevra::proto;

// Walks the input as back-to-back framed messages and hands each payload to the parser its type
// selects. One client serves the whole input, so a challenge and a later result act on the same
// login state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CScramClient client("admin", "pw");
    // A client that has not produced its first message refuses a challenge, so this comes before
    // the loop.
    client.clientFirst();
    parsePackageHeader(data, size);
    while (size >= kHeaderSize) {
        Header h;
        // The loop condition keeps this subtraction from wrapping, and the bound keeps the advance
        // below inside the input.
        if (parseHeader(data, size, h) != HeaderCheck::Ok || h.length > size - kHeaderSize)
            return 0;
        const uint8_t* p = data + kHeaderSize;
        switch (h.type) {
        case MsgType::AuthChallenge:
            if (auto t = parseText(p, h.length))
                client.clientFinal(*t);
            break;
        case MsgType::AuthResult: {
            auto r = parseAuthResult(p, h.length);
            if (r)
                client.verifyServerFinal(r->serverFinal);
            expectReencodes(r, encodeAuthResult, parseAuthResult);
            break;
        }
        case MsgType::UpgradeBeginAck:
            expectReencodes(parseUpgradeBeginAck(p, h.length), encodeUpgradeBeginAck, parseUpgradeBeginAck);
            // With status Ok, chunkMax 1000 and window 999 must not parse; under another status
            // the numbers are free.
            if (auto a = parseUpgradeBeginAck(p, h.length))
                if (a->status == Status::Ok && (a->chunkMax == 0 || a->chunkMax > kChunkMax || a->window < a->chunkMax))
                    __builtin_trap(); // the upload loop relies on these bounds
            break;
        case MsgType::UpgradeAck: expectReencodes(parseU64(p, h.length), encodeU64, parseU64); break;
        case MsgType::UpgradeStatus:
            expectReencodes(parseUpgradeStatus(p, h.length), encodeUpgradeStatus, parseUpgradeStatus);
            break;
        case MsgType::NetConfigAck:
        case MsgType::Error:
            // encodeStatus takes two values, so the lambda unpacks the message.
            expectReencodes(parseStatus(p, h.length),
                            [](const StatusMsg& m) { return encodeStatus(m.status, m.detail); }, parseStatus);
            break;
        default: break;
        }
        data += kHeaderSize + h.length;
        size -= kHeaderSize + h.length;
    }
    return 0;
}
