// Settings of one simulator run: the fleet, its credentials and its faults.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tevra::devsim {

// Misbehaviour a device can be told to show.
struct Faults {
    bool wrongPassword = false;   // the device holds other credentials than it was given
    int dropAtPercent = -1;       // closes an upload once this share of bytes arrived
    bool corruptPackage = false;  // damages what it received, so verification fails
    int slowMs = 0;               // delays every upload acknowledgement
    bool no1027 = false;          // never answers command 1027
    bool doubleAnswer = false;    // answers every search twice
    int idleCloseMs = 0;          // closes a logged-in session that has begun no upload this long
};

struct FaultRule {
    Faults faults;         // only the fields this rule sets are meaningful
    std::string kind;      // which field: wrong-password, drop, corrupt, slow, no-1027, double-answer, idle-close
    std::set<int> devices; // empty: every device
};

struct Credentials {
    std::string account;
    std::string password;
};

struct SimConfig {
    int count = 1;
    std::string firstIp = "127.0.10.1";
    uint16_t discoveryPort = 37810;
    uint16_t servicePort = 37811;
    std::string multicastGroup = "239.255.78.10";
    Credentials credentials{"admin", ""};
    std::map<std::string, Credentials> perDevice; // by device address
    std::vector<FaultRule> faults;
    uint64_t maxPackage = 256ull * 1024 * 1024;
    int rebootMs = 1000;
    int writeMs = 200; // verified package to reboot announcement
    std::string swVersion = "V3.2.0 build 20260601";
    // Limits that keep a simulator on a lab network from being turned
    // against it or others. Discovery answers per second for the whole fleet
    // and for one asking source (0: scaled to the fleet, so one search is
    // answered in full); TCP sessions open at once in total and per source.
    int answersPerSecond = 0;
    int answersPerSourcePerSecond = 0;
    int maxSessions = 1024;
    int maxSessionsPerSource = 128;
    unsigned seed = 0; // 0: random
    int runSeconds = 0; // 0: until stopped
    bool quiet = false;
    // Every byte the devices receive (UDP and TCP), for checks of what
    // travelled on the wire.
    std::function<void(const uint8_t*, size_t)> onReceived;

    Faults faultsFor(int index) const;
};

// Parses the command line; on error returns false with a message.
bool parseCommandLine(int argc, char** argv, SimConfig& cfg, std::string& error, bool& exitNow);
// Per-device credentials file: "ADDRESS ACCOUNT PASSWORD" lines, '#' comments.
bool loadCredentialsFile(const std::string& path, std::map<std::string, Credentials>& out, std::string& error);
// Writes a firmware package: the 64-byte header with version, then size bytes.
bool writePackage(const std::string& path, const std::string& version, uint64_t payloadSize, std::string& error);

} // namespace tevra::devsim
