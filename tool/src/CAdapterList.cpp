/*
 * Gathers the IPv4 interfaces of a Linux system and picks or prints their addresses. query() walks
 * the getifaddrs list, adds type, MAC and driver name from /sys, and finds each gateway in a
 * single reading of /proc/net/route. Its result is then handed to addressesWithGateway() or
 * printListing(), which read nothing from the system themselves.
 */
#include "CAdapterList.h"

#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>

namespace CAdapterList {
namespace {

// The text comes without the line feed that ends a sysfs file. An unreadable file gives an empty
// string, which query() turns into type 0.
QString readSys(const QString& iface, const char* leaf)
{
    QFile f(QStringLiteral("/sys/class/net/%1/%2").arg(iface, QLatin1String(leaf)));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

// The driver entry is a symbolic link whose last path part is the driver's name, so a target
// ending in /drivers/e1000e gives e1000e. Interfaces without a device behind them, such as
// loopback, have no link and get an empty text.
QString driverOf(const QString& iface)
{
    const QString link = QFile::symLinkTarget(QStringLiteral("/sys/class/net/%1/device/driver").arg(iface));
    return link.isEmpty() ? QString() : link.section(QLatin1Char('/'), -1);
}

// Accepts null, since getifaddrs may leave the netmask unset; that and other address families give
// an empty text.
QString ipText(const sockaddr* sa)
{
    if (!sa || sa->sa_family != AF_INET)
        return QString();
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

const char* typeName(int type)
{
    switch (type) {
    case 1: return "Ethernet";
    case 772: return "Loopback";
    case 801: return "Wireless";
    case 65534: return "Tunnel";
    default: return "Other";
    }
}

}  // namespace

QString gatewayFromRouteTable(const QString& routeText, const QString& interfaceName)
{
    // Columns: Iface Destination Gateway Flags ...; addresses are hex in
    // network byte order as the kernel stores them.
    QString anyGateway;
    const auto lines = routeText.split(QLatin1Char('\n'));
    // Starts at 1 to skip the heading line.
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList c = lines[i].split(QRegularExpression(QStringLiteral("\\s+")),
                                             Qt::SkipEmptyParts);
        // The size check also drops the empty piece after the last line feed, before c[1] and c[2]
        // are read.
        if (c.size() < 4 || c[0] != interfaceName)
            continue;
        bool ok1 = false, ok2 = false;
        const quint32 dest = c[1].toUInt(&ok1, 16);
        const quint32 gw = c[2].toUInt(&ok2, 16);
        // A zero gateway marks a directly attached network, which names no router.
        if (!ok1 || !ok2 || gw == 0)
            continue;
        in_addr a{};
        // On a little-endian machine 0101A8C0 is stored as the bytes C0 A8 01 01, which inet_ntop
        // prints as 192.168.1.1.
        a.s_addr = gw;  // already in network order
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, buf, sizeof buf);
        // Destination 0 is the default route and wins at once, even if another gateway was noted
        // earlier; otherwise the first one noted is returned.
        if (dest == 0)
            return QString::fromLatin1(buf);
        if (anyGateway.isEmpty())
            anyGateway = QString::fromLatin1(buf);
    }
    return anyGateway;
}

std::vector<AdapterInfo> query()
{
    std::vector<AdapterInfo> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    QString routes;
    {
        QFile f(QStringLiteral("/proc/net/route"));
        if (f.open(QIODevice::ReadOnly))
            routes = QString::fromLatin1(f.readAll());
    }
    // getifaddrs gives one entry per address, so an interface can turn up several times. The map
    // holds positions in out rather than pointers, which push_back could invalidate.
    std::map<QString, std::size_t> index;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        const QString name = QString::fromLocal8Bit(it->ifa_name);
        auto found = index.find(name);
        if (found == index.end()) {
            AdapterInfo info;
            info.name = name;
            info.description = driverOf(name);
            info.type = readSys(name, "type").toInt();
            info.mac = readSys(name, "address");
            info.gateway = gatewayFromRouteTable(routes, name);
            // out.size() is read before push_back, so it is the position the new adapter is about
            // to take.
            found = index.emplace(name, out.size()).first;
            out.push_back(info);
        }
        out[found->second].addresses.push_back({ipText(it->ifa_addr), ipText(it->ifa_netmask)});
    }
    freeifaddrs(list);
    return out;
}

QStringList addressesWithGateway(const std::vector<AdapterInfo>& adapters)
{
    QStringList out;
    for (const AdapterInfo& a : adapters) {
        if (a.gateway.isEmpty() || a.gateway == QLatin1String("0.0.0.0"))
            continue;
        for (const auto& addr : a.addresses)
            out << addr.ip;
    }
    return out;
}

void printListing(const std::vector<AdapterInfo>& adapters, std::FILE* out)
{
    int ordinal = 0;
    for (const AdapterInfo& a : adapters) {
        std::fprintf(out, "Adapter %d: %s\n", ++ordinal, qPrintable(a.name));
        std::fprintf(out, "  Description: %s\n", qPrintable(a.description));
        std::fprintf(out, "  Type: %d (%s)\n", a.type, typeName(a.type));
        std::fprintf(out, "  MAC: %s\n", qPrintable(a.mac));
        // The gateway belongs to the adapter, so each of its addresses is printed with the same
        // one.
        for (const auto& addr : a.addresses)
            std::fprintf(out, "  IP: %s  Mask: %s  Gateway: %s\n", qPrintable(addr.ip),
                         qPrintable(addr.mask), qPrintable(a.gateway.isEmpty() ? QStringLiteral("0.0.0.0") : a.gateway));
    }
    std::fflush(out);
}

}  // namespace CAdapterList
