// The device protocol shared by the SDK and the simulator: framing, message
// types, their size limits and their encoders and parsers.
// docs/device-protocol.md is the reference; keep the two in step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <TevraSdk.h>

namespace tevra::proto {

constexpr uint32_t kMagic = 0x50525654; // "TVRP" on the wire
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 16;

constexpr uint16_t kDefaultDiscoveryPort = 37810;
constexpr uint16_t kDefaultServicePort = 37811;
constexpr const char* kMulticastGroup = "239.255.78.10";

constexpr size_t kRecordSize = 492;
constexpr size_t kNetConfigSize = 488;
constexpr size_t kProbePayloadSize = 512; // padded so no answer outgrows it
constexpr size_t kChunkMax = 64 * 1024;
constexpr size_t kScramTextMax = 512;
constexpr size_t kVersionField = 92;     // software version text, as in the record
constexpr size_t kPackageHeaderSize = 64;
constexpr uint32_t kPackageMagic = 0x57465654; // "TVFW"

enum class MsgType : uint8_t {
    Probe = 0x01,
    Announce = 0x02,
    AuthStart = 0x10,
    AuthChallenge = 0x11,
    AuthProof = 0x12,
    AuthResult = 0x13,
    UpgradeBegin = 0x20,
    UpgradeBeginAck = 0x21,
    UpgradeChunk = 0x22,
    UpgradeAck = 0x23,
    UpgradeStatus = 0x24,
    NetConfig = 0x30,
    NetConfigAck = 0x31,
    Error = 0x7F,
};

// Result codes carried by AuthResult, UpgradeBeginAck, NetConfigAck, Error.
enum class Status : uint32_t {
    Ok = 0,
    BadVersion = 1,
    AuthFailed = 2,
    NotAuthenticated = 3,
    TooLarge = 4,
    BadRequest = 5,
    Busy = 6,
    VerifyFailed = 7,
    InvalidAddress = 8,
    RateLimited = 9,
};

// Device states reported by UpgradeStatus.
enum class UpgradeState : uint32_t {
    Verifying = 1,
    VerifyFailed = 2,
    Writing = 3,
    Rebooting = 4,
};

struct Header {
    uint8_t version = kVersion;
    MsgType type = MsgType::Error;
    uint16_t flags = 0;
    uint32_t requestId = 0;
    uint32_t length = 0; // payload bytes after the header
};

// Largest payload a message type may carry, 0 for a type this side never
// accepts. Checked before any payload byte is read.
size_t maxPayload(MsgType type);
// Smallest payload that can be valid for the type.
size_t minPayload(MsgType type);

enum class HeaderCheck { Ok, Short, BadMagic, BadVersion, UnknownType, TooLong, TooShort };
HeaderCheck parseHeader(const uint8_t* data, size_t size, Header& out);
void writeHeader(std::vector<uint8_t>& out, MsgType type, uint32_t requestId, uint32_t length);

// A whole message (header + payload) as one buffer.
std::vector<uint8_t> frame(MsgType type, uint32_t requestId, const std::vector<uint8_t>& payload);

// ---- Discovery -------------------------------------------------------------

struct Probe {
    uint16_t answerWindowMs = 500; // devices answer after a random delay within it
    std::string filterIp;          // when set, only the device with this address answers
};
std::vector<uint8_t> encodeProbe(const Probe& p, uint32_t requestId);
std::optional<Probe> parseProbe(const uint8_t* payload, size_t size);

// The announce payload is the 492-byte record itself. Parsing copies it and
// forces every text field to end inside its field.
bool parseAnnounce(const uint8_t* payload, size_t size, DeviceSearchRecord& out);
void terminateFields(DeviceSearchRecord& rec);
// A whole discovery answer datagram for the search with requestId.
bool parseAnnounceDatagram(const uint8_t* data, size_t size, uint32_t requestId, DeviceSearchRecord& out);

// ---- Authentication: SCRAM messages travel as text ---------------------------
std::vector<uint8_t> encodeText(const std::string& text);
std::optional<std::string> parseText(const uint8_t* payload, size_t size);

struct AuthResult {
    Status status = Status::Ok;
    std::string serverFinal; // "v=..." on success
};
std::vector<uint8_t> encodeAuthResult(const AuthResult& r);
std::optional<AuthResult> parseAuthResult(const uint8_t* payload, size_t size);

// ---- Upload -----------------------------------------------------------------

struct UpgradeBegin {
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};
    std::string version;
};
std::vector<uint8_t> encodeUpgradeBegin(const UpgradeBegin& b);
std::optional<UpgradeBegin> parseUpgradeBegin(const uint8_t* payload, size_t size);

struct UpgradeBeginAck {
    Status status = Status::Ok;
    uint32_t chunkMax = kChunkMax;
    uint32_t window = 4 * 1024 * 1024; // unacknowledged bytes the sender may have in flight
};
std::vector<uint8_t> encodeUpgradeBeginAck(const UpgradeBeginAck& a);
std::optional<UpgradeBeginAck> parseUpgradeBeginAck(const uint8_t* payload, size_t size);

// Chunk payload: u64 offset, then the data. Parsing yields a view.
struct ChunkView {
    uint64_t offset = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};
// What encodeChunkHeader writes: the message header and the offset.
constexpr size_t kChunkHeaderSize = kHeaderSize + 8;
void encodeChunkHeader(std::vector<uint8_t>& out, uint32_t requestId, uint64_t offset, size_t dataSize);
std::optional<ChunkView> parseChunk(const uint8_t* payload, size_t size);

std::vector<uint8_t> encodeU64(uint64_t v);
std::optional<uint64_t> parseU64(const uint8_t* payload, size_t size);

struct UpgradeStatusMsg {
    UpgradeState state = UpgradeState::Verifying;
    uint32_t detail = 0;
};
std::vector<uint8_t> encodeUpgradeStatus(const UpgradeStatusMsg& s);
std::optional<UpgradeStatusMsg> parseUpgradeStatus(const uint8_t* payload, size_t size);

// ---- Configuration and errors ----------------------------------------------

// The fields of a 488-byte NetConfigRequest a device acts on.
struct NetConfigFields {
    std::string ip;
    std::string gateway;
    std::string mac;
};
std::optional<NetConfigFields> parseNetConfig(const uint8_t* payload, size_t size);

std::vector<uint8_t> encodeStatus(Status s, uint32_t detail = 0);
// Detail of a NetConfigAck with status InvalidAddress: which rule failed.
constexpr uint32_t kNetConfigBadAddress = 1;   // address or gateway breaks the address rules
constexpr uint32_t kNetConfigAddressTaken = 2; // another device has it, or it cannot be bound
constexpr uint32_t kNetConfigNotThisDevice = 3; // the request's MAC is another device's
struct StatusMsg {
    Status status = Status::Ok;
    uint32_t detail = 0;
};
std::optional<StatusMsg> parseStatus(const uint8_t* payload, size_t size);

// ---- Firmware package header (first 64 bytes of a package file) -------------

struct PackageHeader {
    std::string version;
};
std::optional<PackageHeader> parsePackageHeader(const uint8_t* data, size_t size);
std::vector<uint8_t> encodePackageHeader(const std::string& version);

// ---- Address rules of command 1027 -----------------------------------------

bool parseIpv4(const std::string& text, uint32_t& hostOrder);
std::string formatIpv4(uint32_t hostOrder);
// New address and gateway: both unicast, gateway in the address's /24, neither
// the network nor the broadcast address of it, and not equal.
bool validNetConfig(const std::string& ip, const std::string& gateway);

} // namespace tevra::proto
