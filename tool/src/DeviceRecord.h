#pragma once
// The device record as the SDK reports it, the tool's shared device entry, and
// the two request blocks built from a record. Byte layouts are fixed by the
// device SDK contract; every text field is read only within its own width.

#include <TevraSdk.h>

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr std::size_t kDeviceRecordSize = sizeof(DeviceSearchRecord);
constexpr std::size_t kDevContextSize = 584;
constexpr std::size_t kUpgradeRequestSize = sizeof(UpgradeRequest);
constexpr std::size_t kNetConfigRequestSize = sizeof(NetConfigRequest);
static_assert(kDeviceRecordSize == 492 && kUpgradeRequestSize == 52 && kNetConfigRequestSize == 488);

// Field offsets and widths inside the 492-byte record.
namespace RecordField {
struct Field { std::size_t offset; std::size_t width; };
constexpr Field kUpgradeValue{4, 4};
constexpr Field kIp{12, 16};
constexpr Field kGateway{28, 16};
constexpr Field kMac{60, 24};
constexpr Field kTypeText{116, 110};
constexpr Field kName{226, 66};
constexpr Field kHardware{292, 32};
constexpr Field kSoftware{324, 92};
constexpr Field kUuid{416, 32};
constexpr Field kUptime{448, 4};
constexpr Field kFreeMemory{452, 4};
}  // namespace RecordField

// One reported device. The record sits at the very start because the entry's
// address is the device handle handed to the SDK's configuration call; the
// spare bytes stay zero.
struct TEVRADEVCONTEXT {
    std::uint8_t bytes[kDevContextSize] = {};

    explicit TEVRADEVCONTEXT(const std::uint8_t* record);

    const std::uint8_t* record() const { return bytes; }
    // 8-bit text of one field, up to its first NUL or its width.
    std::string field(RecordField::Field f) const;
    QString text(RecordField::Field f) const;  // shown as plain text
    std::uint32_t u32(RecordField::Field f) const;

    QString ip() const { return text(RecordField::kIp); }
    QString gateway() const { return text(RecordField::kGateway); }
    QString mac() const { return text(RecordField::kMac); }
    QString name() const { return text(RecordField::kName); }
    QString hardware() const { return text(RecordField::kHardware); }
    QString software() const { return text(RecordField::kSoftware); }
    QString uuid() const { return text(RecordField::kUuid); }
    std::uint32_t uptime() const { return u32(RecordField::kUptime); }
    std::uint32_t freeMemory() const { return u32(RecordField::kFreeMemory); }
    // Hardware version up to its first '-', else the type text.
    QString deviceType() const;
};
static_assert(offsetof(TEVRADEVCONTEXT, bytes) == 0);
static_assert(sizeof(TEVRADEVCONTEXT) == kDevContextSize);

using DevicePtr = std::shared_ptr<TEVRADEVCONTEXT>;

// Texts of the device list.
QString uptimeText(std::uint32_t seconds);
QString freeMemoryText(std::uint32_t bytes);

// Text as the system's 8-bit code page gives it, and back.
QString fromAnsi(const char* s, std::size_t maxLen);
std::string toAnsi(const QString& s);

// "a.b.c.d" with four decimal octets 0-255 and no stray characters.
bool isDottedIpv4(const QString& s);

// The 52-byte block of one firmware upload; account and password keep at
// most 16 bytes each, with no terminator when they fill the field.
UpgradeRequest buildUpgradeRequest(
    const TEVRADEVCONTEXT& dev, const std::string& account, const std::string& password);

// The 488-byte input of the network configuration command: record bytes
// 4..491 with the address and gateway replaced (zero-padded).
NetConfigRequest buildNetConfigRequest(
    const TEVRADEVCONTEXT& dev, const std::string& ip, const std::string& gateway);
