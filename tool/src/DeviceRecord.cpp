/*
 * Reads fields out of the fixed byte record a device sends, formats them for display and builds
 * the requests sent back to devices. Text fields are read with their width as the limit.
 */
#include "DeviceRecord.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

TEVRADEVCONTEXT::TEVRADEVCONTEXT(const std::uint8_t* record)
{
    if (record)
        std::memcpy(bytes, record, kDeviceRecordSize);
}

std::string TEVRADEVCONTEXT::field(RecordField::Field f) const
{
    const char* p = reinterpret_cast<const char*>(bytes + f.offset);
    // A field that fills its whole width has no terminator, so the search for one stops at the
    // width.
    return std::string(p, strnlen(p, f.width));
}

QString TEVRADEVCONTEXT::text(RecordField::Field f) const
{
    return fromAnsi(reinterpret_cast<const char*>(bytes + f.offset), f.width);
}

std::uint32_t TEVRADEVCONTEXT::u32(RecordField::Field f) const
{
    // Lowest byte first, put together by hand so the host's byte order does not matter: 10 27 00
    // 00 reads as 0x2710, which is 10000.
    const std::uint8_t* p = bytes + f.offset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

QString TEVRADEVCONTEXT::deviceType() const
{
    const std::string hw = field(RecordField::kHardware);
    // A hardware text such as AB-12 gives AB; without a dash the separate type field is used.
    const auto dash = hw.find('-');
    if (dash != std::string::npos)
        return fromAnsi(hw.data(), dash);
    return text(RecordField::kTypeText);
}

QString uptimeText(std::uint32_t s)
{
    if (s == 0)
        return QStringLiteral("0 min");
    QString out;
    const std::uint32_t days = s / 86400;
    if (days > 0)
        out = QStringLiteral("%1 day, ").arg(days);
    // 93784 seconds give 1 day, 2h,3m,4s.
    out += QStringLiteral("%1h,%2m,%3s").arg((s % 86400) / 3600).arg((s % 3600) / 60).arg(s % 60);
    return out;
}

QString freeMemoryText(std::uint32_t bytes)
{
    // Whole kilobytes, rounded down: 2047 bytes show as 1.
    return QStringLiteral("%1 Kbyte").arg(bytes >> 10);
}

QString fromAnsi(const char* s, std::size_t maxLen)
{
    return QString::fromLocal8Bit(s, qsizetype(strnlen(s, maxLen)));
}

std::string toAnsi(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

bool isDottedIpv4(const QString& s)
{
    // Empty parts are kept, so 1..2.3 has four parts and fails on the empty one.
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        // Three digits at most also keep the conversion below from overflowing.
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.size() > 1 && p[0] == QLatin1Char('0'))  // would read as octal elsewhere
            return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

namespace {
void putText(std::uint8_t* dst, std::size_t width, const std::string& s)
{
    // Cuts longer text to the width and adds no terminator, so the callers clear the target first.
    std::memcpy(dst, s.data(), std::min(width, s.size()));
}
}  // namespace

UpgradeRequest buildUpgradeRequest(
    const TEVRADEVCONTEXT& dev, const std::string& account, const std::string& password)
{
    UpgradeRequest req;
    auto* p = reinterpret_cast<std::uint8_t*>(&req);
    std::memset(p, 0, sizeof req);
    // Layout of the request: the device's own value at 0, its address at 4, the account at 20 and
    // the password at 36.
    std::memcpy(p, dev.bytes + RecordField::kUpgradeValue.offset, 4);
    std::memcpy(p + 4, dev.bytes + RecordField::kIp.offset, 16);
    putText(p + 20, 16, account);
    putText(p + 36, 16, password);
    return req;
}

NetConfigRequest buildNetConfigRequest(
    const TEVRADEVCONTEXT& dev, const std::string& ip, const std::string& gateway)
{
    NetConfigRequest req;
    auto* p = reinterpret_cast<std::uint8_t*>(&req);
    // Starts from what the device reported, so settings other than address and gateway go back
    // unchanged.
    std::memcpy(p, dev.bytes + 4, kNetConfigRequestSize);
    // Cleared first, or the end of a longer old address would remain behind a shorter new one.
    std::memset(p + 8, 0, 16);
    std::memset(p + 24, 0, 16);
    // 15 characters at most so the text stays terminated in its 16 bytes.
    putText(p + 8, 15, ip);
    putText(p + 24, 15, gateway);
    return req;
}
