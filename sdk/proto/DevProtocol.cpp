/*
 * Turns protocol messages into bytes and back. A message is a little-endian header (magic,
 * version, type, flags, request id, payload length) and a payload whose allowed size depends on
 * the type. parseHeader gives the type and length that select the payload parser; in the other
 * direction an encode function builds the payload and frame puts the header before it. encodeProbe
 * returns a framed message already, and encodeChunkHeader leaves the data for the caller to
 * append. The functions share no state, and the payload parsers check the size again themselves.
 */
#include "DevProtocol.h"

#include "ByteCursor.h"

#include <arpa/inet.h>

#include <cstring>

namespace tevra::proto {

// The upper limit for variable-size messages and, through the default case of minPayload, the
// exact size of the fixed ones. A changed payload layout has to be changed here too, or
// parseHeader refuses the message.
size_t maxPayload(MsgType type)
{
    switch (type) {
    case MsgType::Probe: return kProbePayloadSize;
    case MsgType::Announce: return kRecordSize;
    case MsgType::AuthStart:
    case MsgType::AuthChallenge:
    case MsgType::AuthProof: return kScramTextMax;
    case MsgType::AuthResult: return 4 + kScramTextMax;
    // File size, SHA-256 digest and version text, in the order encodeUpgradeBegin writes them.
    case MsgType::UpgradeBegin: return 8 + 32 + kVersionField;
    case MsgType::UpgradeBeginAck: return 12;
    case MsgType::UpgradeChunk: return 8 + kChunkMax;
    case MsgType::UpgradeAck: return 8;
    case MsgType::UpgradeStatus: return 8;
    case MsgType::NetConfig: return kNetConfigSize;
    case MsgType::NetConfigAck: return 8;
    case MsgType::Error: return 8;
    }
    return 0;
}

// A type whose length varies needs its own case here; otherwise its minimum equals its maximum and
// shorter messages are refused as TooShort.
size_t minPayload(MsgType type)
{
    switch (type) {
    case MsgType::AuthStart:
    case MsgType::AuthChallenge:
    case MsgType::AuthProof: return 1;
    case MsgType::AuthResult: return 4;
    // Eight bytes of offset and at least one of data, so an empty chunk is not valid.
    case MsgType::UpgradeChunk: return 9;
    default: return maxPayload(type); // fixed-size messages
    }
}

// A type missing from this list is refused by parseHeader as UnknownType, even if the size
// functions know it.
static bool knownType(uint8_t t)
{
    switch (static_cast<MsgType>(t)) {
    case MsgType::Probe:
    case MsgType::Announce:
    case MsgType::AuthStart:
    case MsgType::AuthChallenge:
    case MsgType::AuthProof:
    case MsgType::AuthResult:
    case MsgType::UpgradeBegin:
    case MsgType::UpgradeBeginAck:
    case MsgType::UpgradeChunk:
    case MsgType::UpgradeAck:
    case MsgType::UpgradeStatus:
    case MsgType::NetConfig:
    case MsgType::NetConfigAck:
    case MsgType::Error: return true;
    }
    return false;
}

// Judges the header alone and does not ask whether the payload has arrived. For Short and BadMagic
// out stays untouched. For BadVersion and UnknownType the request id and the other fields are set,
// so an answer can name the request, but out.type is not.
HeaderCheck parseHeader(const uint8_t* data, size_t size, Header& out)
{
    if (size < kHeaderSize)
        return HeaderCheck::Short;
    CByteReader r(data, kHeaderSize);
    if (r.u32() != kMagic)
        return HeaderCheck::BadMagic;
    out.version = r.u8();
    uint8_t type = r.u8();
    out.flags = r.u16();
    out.requestId = r.u32();
    out.length = r.u32();
    // The version comes first: a newer peer must get an explicit answer even
    // for types this side has never heard of.
    if (out.version != kVersion)
        return HeaderCheck::BadVersion;
    if (!knownType(type))
        return HeaderCheck::UnknownType;
    out.type = static_cast<MsgType>(type);
    // Bounding the length here lets a caller size its buffer from it before reading the payload.
    if (out.length > maxPayload(out.type))
        return HeaderCheck::TooLong;
    if (out.length < minPayload(out.type))
        return HeaderCheck::TooShort;
    return HeaderCheck::Ok;
}

// Appends to out and leaves what is there in place. length counts the payload without the header;
// the flags are sent as 0.
void writeHeader(std::vector<uint8_t>& out, MsgType type, uint32_t requestId, uint32_t length)
{
    CByteWriter w(out);
    w.u32(kMagic);
    w.u8(kVersion);
    w.u8(static_cast<uint8_t>(type));
    w.u16(0);
    w.u32(requestId);
    w.u32(length);
}

std::vector<uint8_t> frame(MsgType type, uint32_t requestId, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + payload.size());
    writeHeader(out, type, requestId, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// ---- Discovery ---------------------------------------------------------------

std::vector<uint8_t> encodeProbe(const Probe& p, uint32_t requestId)
{
    std::vector<uint8_t> payload;
    CByteWriter w(payload);
    w.u16(p.answerWindowMs);
    w.u16(0);
    w.text(p.filterIp, 16);
    // The fields above take 2 + 2 + 16 = 20 bytes and the rest is filled with zeros.
    // kProbePayloadSize must not be below 20, or this subtraction wraps.
    w.zeros(kProbePayloadSize - payload.size());
    return frame(MsgType::Probe, requestId, payload);
}

std::optional<Probe> parseProbe(const uint8_t* payload, size_t size)
{
    if (size != kProbePayloadSize)
        return std::nullopt;
    CByteReader r(payload, size);
    Probe p;
    p.answerWindowMs = r.u16();
    // Read and dropped, to move the cursor on to the address field.
    r.u16();
    p.filterIp = r.text(16);
    uint32_t ip = 0;
    // An empty filter is accepted, but a filled one has to be an IPv4 address. A field with 16
    // characters and no NUL fails too, as parseIpv4 takes 15 at most.
    if (!r.ok() || (!p.filterIp.empty() && !parseIpv4(p.filterIp, ip)))
        return std::nullopt;
    return p;
}

bool parseAnnounce(const uint8_t* payload, size_t size, DeviceSearchRecord& out)
{
    if (size != kRecordSize)
        return false;
    // Copied rather than cast, since payload may not be aligned for the record. kRecordSize has to
    // equal sizeof out, as the check uses one and the copy the other.
    std::memcpy(&out, payload, sizeof out);
    terminateFields(out);
    return true;
}

bool parseAnnounceDatagram(const uint8_t* data, size_t size, uint32_t requestId, DeviceSearchRecord& out)
{
    Header h;
    // The order matters: parseHeader proves that size is at least kHeaderSize, so the subtraction
    // cannot wrap. The length must fill the datagram exactly, and the request id drops answers to
    // another probe.
    if (parseHeader(data, size, h) != HeaderCheck::Ok || h.type != MsgType::Announce || h.requestId != requestId
        || h.length != size - kHeaderSize)
        return false;
    return parseAnnounce(data + kHeaderSize, h.length, out);
}

// Received text may fill its field without a NUL, and string functions would then run into the
// next field. The last byte is overwritten, so a full field loses its last character. A text field
// added to the record needs a line here.
void terminateFields(DeviceSearchRecord& r)
{
    r.szIP[sizeof r.szIP - 1] = 0;
    r.szGateway[sizeof r.szGateway - 1] = 0;
    r.szNetmask[sizeof r.szNetmask - 1] = 0;
    r.szMac[sizeof r.szMac - 1] = 0;
    r.szSerial[sizeof r.szSerial - 1] = 0;
    r.szType[sizeof r.szType - 1] = 0;
    r.szName[sizeof r.szName - 1] = 0;
    r.szHwVersion[sizeof r.szHwVersion - 1] = 0;
    r.szSwVersion[sizeof r.szSwVersion - 1] = 0;
    r.szUuid[sizeof r.szUuid - 1] = 0;
}

// ---- Authentication ------------------------------------------------------------

std::vector<uint8_t> encodeText(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Accepts printable ASCII from space to '~', so the string has no NUL or line break inside and can
// be split and compared as plain text.
std::optional<std::string> parseText(const uint8_t* payload, size_t size)
{
    if (size == 0 || size > kScramTextMax)
        return std::nullopt;
    for (size_t i = 0; i < size; ++i)
        if (payload[i] < 0x20 || payload[i] > 0x7e)
            return std::nullopt;
    return std::string(reinterpret_cast<const char*>(payload), size);
}

// The text has no length of its own and runs to the end of the payload. With an empty serverFinal
// the message is the 4 status bytes.
std::vector<uint8_t> encodeAuthResult(const AuthResult& a)
{
    std::vector<uint8_t> out;
    CByteWriter w(out);
    w.u32(static_cast<uint32_t>(a.status));
    w.bytes(a.serverFinal.data(), a.serverFinal.size());
    return out;
}

std::optional<AuthResult> parseAuthResult(const uint8_t* payload, size_t size)
{
    if (size < 4 || size > 4 + kScramTextMax)
        return std::nullopt;
    CByteReader r(payload, size);
    AuthResult a;
    a.status = static_cast<Status>(r.u32());
    // A payload of exactly 4 bytes is a status without text. It must skip parseText, which refuses
    // empty input.
    if (size > 4) {
        auto t = parseText(payload + 4, size - 4);
        if (!t)
            return std::nullopt;
        a.serverFinal = *t;
    }
    return a;
}

// ---- Upload ------------------------------------------------------------------------

std::vector<uint8_t> encodeUpgradeBegin(const UpgradeBegin& b)
{
    std::vector<uint8_t> out;
    CByteWriter w(out);
    w.u64(b.size);
    w.bytes(b.sha256.data(), b.sha256.size());
    // A version longer than the field is cut to kVersionField - 1 characters, so the payload size
    // stays fixed.
    w.text(b.version, kVersionField);
    return out;
}

std::optional<UpgradeBegin> parseUpgradeBegin(const uint8_t* payload, size_t size)
{
    if (size != maxPayload(MsgType::UpgradeBegin))
        return std::nullopt;
    CByteReader r(payload, size);
    UpgradeBegin b;
    b.size = r.u64();
    r.bytes(b.sha256.data(), b.sha256.size());
    b.version = r.text(kVersionField);
    if (!r.ok())
        return std::nullopt;
    return b;
}

std::vector<uint8_t> encodeUpgradeBeginAck(const UpgradeBeginAck& a)
{
    std::vector<uint8_t> out;
    CByteWriter w(out);
    w.u32(static_cast<uint32_t>(a.status));
    w.u32(a.chunkMax);
    w.u32(a.window);
    return out;
}

std::optional<UpgradeBeginAck> parseUpgradeBeginAck(const uint8_t* payload, size_t size)
{
    if (size != 12)
        return std::nullopt;
    CByteReader r(payload, size);
    UpgradeBeginAck a;
    a.status = static_cast<Status>(r.u32());
    a.chunkMax = r.u32();
    a.window = r.u32();
    // The numbers matter just when the status is Ok. A chunk size of 0 could never make progress,
    // and a window smaller than one chunk would not let a full chunk be sent: a chunkMax of 1000
    // with a window of 999 is refused. With another status they are passed on unchecked.
    if (a.status == Status::Ok && (a.chunkMax == 0 || a.chunkMax > kChunkMax || a.window < a.chunkMax))
        return std::nullopt;
    return a;
}

// The length already includes the data: 1000 bytes give 1008. The caller must send exactly
// dataSize bytes next, or the receiver takes the following header for data. This way a large chunk
// needs no copy into the message.
void encodeChunkHeader(std::vector<uint8_t>& out, uint32_t requestId, uint64_t offset, size_t dataSize)
{
    writeHeader(out, MsgType::UpgradeChunk, requestId, static_cast<uint32_t>(8 + dataSize));
    CByteWriter w(out);
    w.u64(offset);
}

std::optional<ChunkView> parseChunk(const uint8_t* payload, size_t size)
{
    if (size < 9 || size > 8 + kChunkMax)
        return std::nullopt;
    CByteReader r(payload, size);
    ChunkView c;
    c.offset = r.u64();
    // Points into the caller's buffer, so the view is valid only as long as payload is. The offset
    // is not compared with any file size here.
    c.data = payload + 8;
    c.size = size - 8;
    return c;
}

std::vector<uint8_t> encodeU64(uint64_t v)
{
    std::vector<uint8_t> out;
    CByteWriter(out).u64(v);
    return out;
}

std::optional<uint64_t> parseU64(const uint8_t* payload, size_t size)
{
    if (size != 8)
        return std::nullopt;
    return CByteReader(payload, size).u64();
}

std::vector<uint8_t> encodeUpgradeStatus(const UpgradeStatusMsg& s)
{
    std::vector<uint8_t> out;
    CByteWriter w(out);
    w.u32(static_cast<uint32_t>(s.state));
    w.u32(s.detail);
    return out;
}

std::optional<UpgradeStatusMsg> parseUpgradeStatus(const uint8_t* payload, size_t size)
{
    if (size != 8)
        return std::nullopt;
    CByteReader r(payload, size);
    uint32_t st = r.u32();
    // Checked before the cast, so a state outside 1 to 4 does not reach the caller as an
    // UpgradeState.
    if (st < 1 || st > 4)
        return std::nullopt;
    return UpgradeStatusMsg{static_cast<UpgradeState>(st), r.u32()};
}

// ---- Configuration and errors ----------------------------------------------------

std::vector<uint8_t> encodeStatus(Status s, uint32_t detail)
{
    std::vector<uint8_t> out;
    CByteWriter w(out);
    w.u32(static_cast<uint32_t>(s));
    w.u32(detail);
    return out;
}

std::optional<StatusMsg> parseStatus(const uint8_t* payload, size_t size)
{
    if (size != 8)
        return std::nullopt;
    CByteReader r(payload, size);
    StatusMsg m;
    // Not limited to known values, unlike the upgrade state above, so a caller's switch needs a
    // path for others.
    m.status = static_cast<Status>(r.u32());
    m.detail = r.u32();
    return m;
}

std::optional<NetConfigFields> parseNetConfig(const uint8_t* payload, size_t size)
{
    if (size != kNetConfigSize)
        return std::nullopt;
    CByteReader r(payload, size);
    NetConfigFields f;
    // The skipped parts are not reported to the caller. The fields read are ip at offset 8,
    // gateway at 24 and mac at 56, ending at 80. The addresses are not checked here;
    // validNetConfig does that.
    r.skip(8);
    f.ip = r.text(16);
    f.gateway = r.text(16);
    r.skip(16);
    f.mac = r.text(24);
    if (!r.ok())
        return std::nullopt;
    return f;
}

// ---- Package header ------------------------------------------------------------------

std::optional<PackageHeader> parsePackageHeader(const uint8_t* data, size_t size)
{
    // data may be longer than the header; what follows it is ignored.
    if (size < kPackageHeaderSize)
        return std::nullopt;
    CByteReader r(data, kPackageHeaderSize);
    if (r.u32() != kPackageMagic || r.u32() != kPackageHeaderSize)
        return std::nullopt;
    PackageHeader h;
    // The version takes all the space after the two 32-bit fields and ends at the first NUL, so
    // bytes behind that NUL are not looked at.
    h.version = r.text(kPackageHeaderSize - 8);
    if (!r.ok() || h.version.empty())
        return std::nullopt;
    for (char c : h.version)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return std::nullopt;
    return h;
}

// Does not check the version: an empty or unprintable one gives a header that parsePackageHeader
// refuses. A long one is cut to leave room for the NUL.
std::vector<uint8_t> encodePackageHeader(const std::string& version)
{
    std::vector<uint8_t> out;
    CByteWriter w(out);
    w.u32(kPackageMagic);
    w.u32(kPackageHeaderSize);
    w.text(version, kPackageHeaderSize - 8);
    return out;
}

// ---- Addresses -------------------------------------------------------------------------

bool parseIpv4(const std::string& text, uint32_t& hostOrder)
{
    if (text.empty() || text.size() > 15)
        return false;
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    hostOrder = ntohl(a.s_addr);
    return true;
}

std::string formatIpv4(uint32_t hostOrder)
{
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

static bool unicastHost(uint32_t a)
{
    uint8_t first = static_cast<uint8_t>(a >> 24);
    uint8_t last = static_cast<uint8_t>(a);
    return first != 0 && first < 224 && last != 0 && last != 255;
}

bool validNetConfig(const std::string& ip, const std::string& gateway)
{
    uint32_t a = 0, g = 0;
    if (!parseIpv4(ip, a) || !parseIpv4(gateway, g))
        return false;
    return unicastHost(a) && unicastHost(g) && a != g && (a & 0xFFFFFF00u) == (g & 0xFFFFFF00u);
}

} // namespace tevra::proto
