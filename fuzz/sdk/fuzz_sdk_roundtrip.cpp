// Device messages both ways round. The input picks a message kind, then
//  1. fields: a message built from fuzzed fields, encoded and parsed again,
//     must give back the fields (text fields as the wire can carry them: cut
//     at a NUL and to their field's size), and be refused exactly when the
//     fields break the message's rules;
//  2. bytes: the rest of the input as a payload, refused when its kind has a
//     fixed size and it has another; then sized to the kind. Bytes the format leaves to the sender (reserved fields,
//     padding after a text's NUL) must not change what is parsed; with those
//     bytes zeroed, a payload that parses must encode to exactly itself.
#include "DevProtocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tevra::proto;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// What a text field of `field` bytes carries of s: up to a NUL, at most
// field - 1 characters (the writer always leaves room for the terminator).
std::string onWire(const std::string& s, size_t field)
{
    std::string t = s.substr(0, s.find('\0'));
    return t.size() < field ? t : t.substr(0, field - 1);
}

// Zeroes what follows the first NUL of a text field; false when the field has
// no NUL (a full field, which no writer of ours sends).
bool zeroAfterNul(std::vector<uint8_t>& b, size_t at, size_t field)
{
    auto* p = static_cast<uint8_t*>(std::memchr(b.data() + at, 0, field));
    if (!p)
        return false;
    std::memset(p, 0, b.data() + at + field - p);
    return true;
}

void zero(std::vector<uint8_t>& b, size_t at, size_t n) { std::memset(b.data() + at, 0, n); }

bool printable(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

std::string someAddress(FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
        return formatIpv4(in.ConsumeIntegral<uint32_t>());
    return in.ConsumeRandomLengthString(20);
}

// The parts of a message that a parse must reproduce, for messages parsed
// from bytes that differ only where the sender is free.
template <class T>
void sameParse(const std::optional<T>& a, const std::optional<T>& b, bool (*same)(const T&, const T&))
{
    check(a.has_value() == b.has_value());
    if (a)
        check(same(*a, *b));
}

// Payload bytes of a whole framed message, after checking its header.
std::vector<uint8_t> payloadOf(const std::vector<uint8_t>& msg, MsgType type, uint32_t requestId)
{
    Header h;
    check(parseHeader(msg.data(), msg.size(), h) == HeaderCheck::Ok && h.type == type && h.requestId == requestId
          && h.length == msg.size() - kHeaderSize);
    return std::vector<uint8_t>(msg.begin() + kHeaderSize, msg.end());
}

void probe(FuzzedDataProvider& in)
{
    Probe p;
    p.answerWindowMs = in.ConsumeIntegral<uint16_t>();
    p.filterIp = someAddress(in);
    const uint32_t id = in.ConsumeIntegral<uint32_t>();
    const auto payload = payloadOf(encodeProbe(p, id), MsgType::Probe, id);
    check(payload.size() == kProbePayloadSize);
    const auto back = parseProbe(payload.data(), payload.size());
    const std::string filter = onWire(p.filterIp, 16);
    uint32_t ip;
    check(back.has_value() == (filter.empty() || parseIpv4(filter, ip)));
    if (back)
        check(back->answerWindowMs == p.answerWindowMs && back->filterIp == filter);

    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    check(bytes.size() == kProbePayloadSize || !parseProbe(bytes.data(), bytes.size()));
    bytes.resize(kProbePayloadSize);
    const auto raw = parseProbe(bytes.data(), bytes.size());
    zero(bytes, 2, 2);
    const bool canonical = zeroAfterNul(bytes, 4, 16);
    zero(bytes, 20, kProbePayloadSize - 20);
    const auto clean = parseProbe(bytes.data(), bytes.size());
    sameParse<Probe>(raw, clean, [](const Probe& a, const Probe& b) {
        return a.answerWindowMs == b.answerWindowMs && a.filterIp == b.filterIp;
    });
    if (clean && canonical)
        check(payloadOf(encodeProbe(*clean, 0), MsgType::Probe, 0) == bytes);
}

void announce(FuzzedDataProvider& in)
{
    const uint32_t id = in.ConsumeIntegral<uint32_t>();
    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    DeviceSearchRecord rec;
    check(bytes.size() == kRecordSize || !parseAnnounce(bytes.data(), bytes.size(), rec));
    bytes.resize(kRecordSize);
    const auto msg = frame(MsgType::Announce, id, bytes);
    check(parseAnnounceDatagram(msg.data(), msg.size(), id, rec));
    DeviceSearchRecord other;
    check(!parseAnnounceDatagram(msg.data(), msg.size(), id + 1, other)); // another search's answer
    check(!parseAnnounceDatagram(msg.data(), msg.size() - 1, id, other)); // a cut datagram
    // The record as sent, but each text field ends inside it.
    DeviceSearchRecord want;
    std::memcpy(&want, bytes.data(), sizeof want);
    for (size_t end : {offsetof(DeviceSearchRecord, szGateway), offsetof(DeviceSearchRecord, szNetmask),
                       offsetof(DeviceSearchRecord, szMac), offsetof(DeviceSearchRecord, szSerial),
                       offsetof(DeviceSearchRecord, szType), offsetof(DeviceSearchRecord, szName),
                       offsetof(DeviceSearchRecord, szHwVersion), offsetof(DeviceSearchRecord, szSwVersion),
                       offsetof(DeviceSearchRecord, szUuid), offsetof(DeviceSearchRecord, dwUptime)})
        reinterpret_cast<uint8_t*>(&want)[end - 1] = 0;
    check(std::memcmp(&want, &rec, sizeof rec) == 0);
}

void text(FuzzedDataProvider& in)
{
    const std::string s = in.ConsumeRandomLengthString(kScramTextMax + 8);
    const auto enc = encodeText(s);
    const auto back = parseText(enc.data(), enc.size());
    check(back.has_value() == (!s.empty() && s.size() <= kScramTextMax && printable(s)));
    if (back)
        check(*back == s);
    const auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    if (auto t = parseText(bytes.data(), bytes.size()))
        check(encodeText(*t) == bytes);
}

void authResult(FuzzedDataProvider& in)
{
    AuthResult a{static_cast<Status>(in.ConsumeIntegral<uint32_t>()), in.ConsumeRandomLengthString(kScramTextMax + 8)};
    const auto enc = encodeAuthResult(a);
    const auto back = parseAuthResult(enc.data(), enc.size());
    check(back.has_value() == (a.serverFinal.size() <= kScramTextMax && printable(a.serverFinal)));
    if (back)
        check(back->status == a.status && back->serverFinal == a.serverFinal);
    const auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    if (auto r = parseAuthResult(bytes.data(), bytes.size()))
        check(encodeAuthResult(*r) == bytes);
}

void upgradeBegin(FuzzedDataProvider& in)
{
    UpgradeBegin b;
    b.size = in.ConsumeIntegral<uint64_t>();
    for (auto& x : b.sha256)
        x = in.ConsumeIntegral<uint8_t>();
    b.version = in.ConsumeRandomLengthString(kVersionField + 8);
    const auto enc = encodeUpgradeBegin(b);
    const auto back = parseUpgradeBegin(enc.data(), enc.size());
    check(back && back->size == b.size && back->sha256 == b.sha256 && back->version == onWire(b.version, kVersionField));

    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    check(bytes.size() == enc.size() || !parseUpgradeBegin(bytes.data(), bytes.size()));
    bytes.resize(enc.size());
    const auto raw = parseUpgradeBegin(bytes.data(), bytes.size());
    const bool canonical = zeroAfterNul(bytes, 40, kVersionField);
    const auto clean = parseUpgradeBegin(bytes.data(), bytes.size());
    sameParse<UpgradeBegin>(raw, clean, [](const UpgradeBegin& x, const UpgradeBegin& y) {
        return x.size == y.size && x.sha256 == y.sha256 && x.version == y.version;
    });
    if (clean && canonical)
        check(encodeUpgradeBegin(*clean) == bytes);
}

void upgradeBeginAck(FuzzedDataProvider& in)
{
    UpgradeBeginAck a{static_cast<Status>(in.ConsumeIntegralInRange<uint32_t>(0, 10)), in.ConsumeIntegral<uint32_t>(),
                      in.ConsumeIntegral<uint32_t>()};
    const auto enc = encodeUpgradeBeginAck(a);
    const auto back = parseUpgradeBeginAck(enc.data(), enc.size());
    // The upload loop relies on these bounds when the device says yes.
    const bool usable = a.chunkMax >= 1 && a.chunkMax <= kChunkMax && a.window >= a.chunkMax;
    check(back.has_value() == (a.status != Status::Ok || usable));
    if (back)
        check(back->status == a.status && back->chunkMax == a.chunkMax && back->window == a.window);
    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    check(bytes.size() == 12 || !parseUpgradeBeginAck(bytes.data(), bytes.size()));
    bytes.resize(12);
    if (auto r = parseUpgradeBeginAck(bytes.data(), bytes.size()))
        check(encodeUpgradeBeginAck(*r) == bytes);
}

void chunk(FuzzedDataProvider& in)
{
    const uint32_t id = in.ConsumeIntegral<uint32_t>();
    const uint64_t offset = in.ConsumeIntegral<uint64_t>();
    const auto data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2 * 4096));
    std::vector<uint8_t> msg;
    encodeChunkHeader(msg, id, offset, data.size());
    msg.insert(msg.end(), data.begin(), data.end());
    if (data.empty()) { // an empty chunk is no message
        Header h;
        check(parseHeader(msg.data(), msg.size(), h) == HeaderCheck::TooShort);
    } else {
        const auto payload = payloadOf(msg, MsgType::UpgradeChunk, id);
        const auto c = parseChunk(payload.data(), payload.size());
        check(c && c->offset == offset && c->size == data.size()
              && std::memcmp(c->data, data.data(), data.size()) == 0);
    }
    const auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    if (auto c = parseChunk(bytes.data(), bytes.size())) {
        std::vector<uint8_t> again;
        encodeChunkHeader(again, id, c->offset, c->size);
        again.insert(again.end(), c->data, c->data + c->size);
        check(std::equal(again.begin() + kHeaderSize, again.end(), bytes.begin(), bytes.end()));
    }
}

void smallFixed(FuzzedDataProvider& in)
{
    const uint64_t v = in.ConsumeIntegral<uint64_t>();
    const uint32_t a = in.ConsumeIntegral<uint32_t>(), b = in.ConsumeIntegral<uint32_t>();
    auto enc = encodeU64(v);
    check(parseU64(enc.data(), enc.size()) == v);
    enc = encodeUpgradeStatus({static_cast<UpgradeState>(a), b});
    const auto st = parseUpgradeStatus(enc.data(), enc.size());
    check(st.has_value() == (a >= 1 && a <= 4));
    if (st)
        check(uint32_t(st->state) == a && st->detail == b);
    enc = encodeStatus(static_cast<Status>(a), b);
    const auto s = parseStatus(enc.data(), enc.size());
    check(s && uint32_t(s->status) == a && s->detail == b);

    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    if (bytes.size() != 8)
        check(!parseU64(bytes.data(), bytes.size()) && !parseUpgradeStatus(bytes.data(), bytes.size())
              && !parseStatus(bytes.data(), bytes.size()));
    bytes.resize(8);
    check(encodeU64(*parseU64(bytes.data(), 8)) == bytes);
    if (auto u = parseUpgradeStatus(bytes.data(), 8))
        check(encodeUpgradeStatus(*u) == bytes);
    const auto m = parseStatus(bytes.data(), 8);
    check(m && encodeStatus(m->status, m->detail) == bytes);
}

void netConfig(FuzzedDataProvider& in)
{
    // The request as a caller fills it: the SDK sends the struct's bytes.
    NetConfigRequest req;
    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    check(bytes.size() == sizeof req || !parseNetConfig(bytes.data(), bytes.size()));
    bytes.resize(sizeof req);
    std::memcpy(&req, bytes.data(), sizeof req);
    const auto f = parseNetConfig(bytes.data(), bytes.size());
    check(f.has_value());
    auto field = [](const char* p, size_t n) { return std::string(p, strnlen(p, n)); };
    check(f->ip == field(req.szIP, sizeof req.szIP) && f->gateway == field(req.szGateway, sizeof req.szGateway)
          && f->mac == field(req.szMac, sizeof req.szMac));
    // The address rules look at the pair, not at which one is which.
    check(validNetConfig(f->ip, f->gateway) == validNetConfig(f->gateway, f->ip));
}

void packageHeader(FuzzedDataProvider& in)
{
    const std::string v = in.ConsumeRandomLengthString(kPackageHeaderSize);
    const auto enc = encodePackageHeader(v);
    check(enc.size() == kPackageHeaderSize);
    const auto back = parsePackageHeader(enc.data(), enc.size());
    const std::string want = onWire(v, kPackageHeaderSize - 8);
    check(back.has_value() == (!want.empty() && printable(want)));
    if (back)
        check(back->version == want);

    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    const auto raw = parsePackageHeader(bytes.data(), bytes.size());
    if (bytes.size() < kPackageHeaderSize)
        return check(!raw);
    bytes.resize(kPackageHeaderSize); // the image follows the head
    const bool canonical = zeroAfterNul(bytes, 8, kPackageHeaderSize - 8);
    const auto clean = parsePackageHeader(bytes.data(), bytes.size());
    sameParse<PackageHeader>(raw, clean, [](const PackageHeader& x, const PackageHeader& y) { return x.version == y.version; });
    if (clean && canonical)
        check(encodePackageHeader(clean->version) == bytes);
}

void header(FuzzedDataProvider& in)
{
    const uint8_t type = in.ConsumeIntegral<uint8_t>();
    const uint32_t id = in.ConsumeIntegral<uint32_t>(), length = in.ConsumeIntegralInRange<uint32_t>(0, 70000);
    std::vector<uint8_t> enc;
    writeHeader(enc, static_cast<MsgType>(type), id, length);
    Header h;
    const HeaderCheck c = parseHeader(enc.data(), enc.size(), h);
    if (c == HeaderCheck::Ok)
        check(uint8_t(h.type) == type && h.requestId == id && h.length == length && h.flags == 0);
    else
        check(c == HeaderCheck::UnknownType || c == HeaderCheck::TooLong || c == HeaderCheck::TooShort);
    // Every type's limits make sense, and a type never heard of takes no payload at all.
    const MsgType t = static_cast<MsgType>(type);
    check(minPayload(t) <= maxPayload(t) && (c != HeaderCheck::UnknownType || maxPayload(t) == 0));
    check(parseHeader(enc.data(), enc.size() - 1, h) == HeaderCheck::Short);

    auto bytes = in.ConsumeRemainingBytes<uint8_t>();
    bytes.resize(kHeaderSize);
    if (parseHeader(bytes.data(), bytes.size(), h) == HeaderCheck::Ok) {
        std::vector<uint8_t> again;
        writeHeader(again, h.type, h.requestId, h.length);
        bytes[6] = bytes[7] = 0; // flags: ours are always 0
        check(again == bytes);
    }
}

void address(FuzzedDataProvider& in)
{
    const uint32_t a = in.ConsumeIntegral<uint32_t>();
    uint32_t back = 0;
    check(parseIpv4(formatIpv4(a), back) && back == a);
    const std::string s = in.ConsumeRemainingBytesAsString();
    // Callers hand over text already cut at its NUL; past one the reader
    // sees nothing, so only NUL-free text must read back as written.
    if (parseIpv4(s, back) && s.find('\0') == std::string::npos)
        check(formatIpv4(back) == s); // one spelling per address: no leading zeros, no other forms
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 12)) {
    case 0: probe(in); break;
    case 1: announce(in); break;
    case 2: text(in); break;
    case 3: authResult(in); break;
    case 4: upgradeBegin(in); break;
    case 5: upgradeBeginAck(in); break;
    case 6: chunk(in); break;
    case 7: smallFixed(in); break;
    case 8: netConfig(in); break;
    case 9: packageHeader(in); break;
    case 10: header(in); break;
    default: address(in); break;
    }
    return 0;
}
