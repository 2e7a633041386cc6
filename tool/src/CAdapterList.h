#pragma once
// Local IPv4 addresses to search from: every address of each interface that
// has a gateway, in the system's order, from getifaddrs and the kernel's
// routing table.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

struct AdapterInfo {
    QString name;
    QString description;
    int type = 0;  // ARPHRD_* of the interface
    QString mac;
    struct Address { QString ip, mask; };
    std::vector<Address> addresses;
    QString gateway;  // first gateway routed through the interface, empty if none
};

namespace CAdapterList {
// Interfaces as the system lists them.
std::vector<AdapterInfo> query();
// Gateway per interface from the text of /proc/net/route (default route
// first, else any route with a gateway).
QString gatewayFromRouteTable(const QString& routeText, const QString& interfaceName);
// Addresses of adapters whose gateway is set and not 0.0.0.0.
QStringList addressesWithGateway(const std::vector<AdapterInfo>& adapters);
// The diagnostic listing, one block per adapter.
void printListing(const std::vector<AdapterInfo>& adapters, std::FILE* out);
}  // namespace CAdapterList
