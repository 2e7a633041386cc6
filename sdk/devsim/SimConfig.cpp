#include "SimConfig.h"

#include "DevProtocol.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tevra::devsim {

Faults SimConfig::faultsFor(int index) const
{
    Faults f;
    for (const FaultRule& r : faults) {
        if (!r.devices.empty() && !r.devices.count(index))
            continue;
        if (r.kind == "wrong-password") f.wrongPassword = true;
        else if (r.kind == "drop") f.dropAtPercent = r.faults.dropAtPercent;
        else if (r.kind == "corrupt") f.corruptPackage = true;
        else if (r.kind == "slow") f.slowMs = r.faults.slowMs;
        else if (r.kind == "no-1027") f.no1027 = true;
        else if (r.kind == "double-answer") f.doubleAnswer = true;
        else if (r.kind == "idle-close") f.idleCloseMs = r.faults.idleCloseMs;
    }
    return f;
}

// Accepts a decimal number only if it takes up the whole text and lies within lo..hi, both ends
// included. "12x" fails because parsing stops at the x. On failure out keeps its old value.
static bool parseInt(const std::string& s, long long lo, long long hi, long long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

static bool parseFault(const std::string& spec, FaultRule& rule, std::string& error)
{
    std::string body = spec, devices;
    size_t at = spec.find('@');
    if (at != std::string::npos) {
        body = spec.substr(0, at);
        devices = spec.substr(at + 1);
    }
    std::string value;
    size_t eq = body.find('=');
    if (eq != std::string::npos) {
        value = body.substr(eq + 1);
        body = body.substr(0, eq);
    }
    rule.kind = body;
    long long v = 0;
    if (body == "drop") {
        if (!parseInt(value, 0, 99, v)) {
            error = "--fault drop=PERCENT needs 0..99";
            return false;
        }
        rule.faults.dropAtPercent = static_cast<int>(v);
    } else if (body == "slow") {
        if (!parseInt(value, 1, 60000, v)) {
            error = "--fault slow=MS needs 1..60000";
            return false;
        }
        rule.faults.slowMs = static_cast<int>(v);
    } else if (body == "idle-close") {
        if (!parseInt(value, 1, 600000, v)) {
            error = "--fault idle-close=MS needs 1..600000";
            return false;
        }
        rule.faults.idleCloseMs = static_cast<int>(v);
    } else if (body != "wrong-password" && body != "corrupt" && body != "no-1027" && body != "double-answer") {
        error = "unknown fault '" + body + "'";
        return false;
    } else if (!value.empty()) {
        error = "fault '" + body + "' takes no value";
        return false;
    }
    std::stringstream ss(devices);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (!parseInt(item, 0, 65535, v)) {
            error = "bad device index '" + item + "' in --fault";
            return false;
        }
        rule.devices.insert(static_cast<int>(v));
    }
    return true;
}

// An empty file counts as success and leaves out empty; parseCommandLine refuses the empty
// password afterwards.
static bool readFirstLine(const std::string& path, std::string& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::getline(in, out);
    // A file with CRLF line ends would otherwise add an invisible carriage return to the password.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return true;
}

// Fills out line by line and stops at the first bad one, so entries read before it stay in the
// map. If an address appears twice, the later line wins. Fields are split at whitespace, so
// neither an account nor a password can contain a space.
bool loadCredentialsFile(const std::string& path, std::map<std::string, Credentials>& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Counted before comments and blank lines are skipped, so the number in the error message
        // matches what an editor shows.
        ++n;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string ip, account, password;
        uint32_t a = 0;
        if (!(ls >> ip >> account >> password) || !proto::parseIpv4(ip, a)) {
            error = path + ":" + std::to_string(n) + ": expected ADDRESS ACCOUNT PASSWORD";
            return false;
        }
        out[ip] = Credentials{account, password};
    }
    return true;
}

// Writes the header and then generated filler. The filler starts from a fixed state, so equal
// sizes give equal payload bytes on every run. A payload size of 0 leaves just the header.
bool writePackage(const std::string& path, const std::string& version, uint64_t payloadSize, std::string& error)
{
    // With the 64-byte header the limit is 64 - 8 = 56, so 55 characters is the longest version
    // accepted. The message spells out 55 by hand and must change with the header size. Checking
    // before the file is opened keeps a bad version from truncating an existing package.
    if (version.empty() || version.size() >= proto::kPackageHeaderSize - 8) {
        error = "package version must be 1..55 characters";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    auto header = proto::encodePackageHeader(version);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::vector<char> block(64 * 1024);
    // The xorshift steps below turn zero into zero for ever, so the starting state must not be
    // zero.
    uint32_t x = 0x12345678;
    for (uint64_t left = payloadSize; left > 0;) {
        // The comparison is done in 64 bits before narrowing, so a large remainder is not cut
        // short. A payload of 150000 bytes goes out as 65536, 65536 and 18928.
        size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5; // cheap filler that does not compress to nothing
            block[i] = static_cast<char>(x);
        }
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out) {
        error = "write failed: " + path;
        return false;
    }
    return true;
}

static const char* kUsage =
    "usage: tevra-devsim --password P | --password-file F [options]\n"
    "       tevra-devsim --make-package FILE --package-version V [--package-size BYTES]\n"
    "  --count N               devices to play (default 1)\n"
    "  --first-ip A            address of the first device; the others follow (default 127.0.10.1)\n"
    "  --discovery-port P      UDP discovery port (default 37810; 0: any free one, printed)\n"
    "  --service-port P        TCP service port of every device (default 37811)\n"
    "  --multicast-group G     discovery multicast group (default 239.255.78.10)\n"
    "  --account A             account of every device (default admin)\n"
    "  --password P            password of every device (no built-in default)\n"
    "  --password-file F       read the password from the first line of F\n"
    "  --credentials-file F    per-device \"ADDRESS ACCOUNT PASSWORD\" lines\n"
    "  --fault SPEC            KIND[=VALUE][@I,J..] on devices I,J (0-based; default all):\n"
    "                          wrong-password, drop=PERCENT, corrupt, slow=MS, no-1027, double-answer,\n"
    "                          idle-close=MS (a logged-in session that begins no upload within MS)\n"
    "  --max-package BYTES     largest upload accepted (default 268435456)\n"
    "  --write-ms MS           time a device spends writing a verified package (default 200)\n"
    "  --reboot-ms MS          time a device stays away after an upgrade (default 1000)\n"
    "  --sw-version V          software version before any upgrade\n"
    "  --answer-rate N          discovery answers per second, whole fleet (default 4 x count, at least 512)\n"
    "  --answer-rate-per-source N  the same for one asking source (default 2 x count, at least 128)\n"
    "  --max-sessions N        TCP sessions open at once (default 1024)\n"
    "  --max-sessions-per-source N  the same from one source address (default 128)\n"
    "  --seed S                seed for MACs, UUIDs and delays (default random)\n"
    "  --run-seconds S         stop after S seconds (default: on SIGINT/SIGTERM)\n"
    "  --dump-received FILE    append every received byte to FILE\n"
    "  --quiet                 print only the ready line\n";

// Stores values in cfg as they are read, so a repeated option overrides the earlier one, except
// --fault, which adds a rule each time. On failure cfg may be partly changed. exitNow matters only
// when the result is true, and then tells the caller that the work is already done.
bool parseCommandLine(int argc, char** argv, SimConfig& cfg, std::string& error, bool& exitNow)
{
    exitNow = false;
    // File names are only remembered during the loop, so the order of options does not matter for
    // them and a bad option later on the line stops the run before any of these files is touched.
    std::string passwordFile, credentialsFile, makePackage, packageVersion, dumpFile;
    long long packageSize = 1024 * 1024;
    bool havePassword = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves the loop's own index forward, so the value is not read again as an option. It is
        // taken as it stands, even if it begins with dashes.
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto nextInt = [&](long long lo, long long hi, long long& out) {
            std::string v;
            if (!next(v))
                return false;
            if (!parseInt(v, lo, hi, out)) {
                error = a + ": bad value '" + v + "'";
                return false;
            }
            return true;
        };
        long long v = 0;
        std::string s;
        // Returns at once: options after it are not looked at, and no password is needed.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            exitNow = true;
            return true;
        } else if (a == "--count") {
            if (!nextInt(1, 16384, v)) return false;
            cfg.count = static_cast<int>(v);
        } else if (a == "--first-ip") {
            uint32_t ip = 0;
            if (!next(cfg.firstIp)) return false;
            if (!proto::parseIpv4(cfg.firstIp, ip)) {
                error = "--first-ip: not an IPv4 address";
                return false;
            }
        } else if (a == "--discovery-port") {
            // The limits given to nextInt are what make the narrowing casts in this chain exact.
            // Port 0 is allowed here but not for the service port.
            if (!nextInt(0, 65535, v)) return false;
            cfg.discoveryPort = static_cast<uint16_t>(v);
        } else if (a == "--service-port") {
            if (!nextInt(1, 65535, v)) return false;
            cfg.servicePort = static_cast<uint16_t>(v);
        } else if (a == "--multicast-group") {
            if (!next(cfg.multicastGroup)) return false;
        } else if (a == "--account") {
            if (!next(cfg.credentials.account)) return false;
        } else if (a == "--password") {
            if (!next(cfg.credentials.password)) return false;
            havePassword = true;
        } else if (a == "--password-file") {
            if (!next(passwordFile)) return false;
        } else if (a == "--credentials-file") {
            if (!next(credentialsFile)) return false;
        } else if (a == "--fault") {
            FaultRule rule;
            // The rule joins the list only after it has parsed completely, so faultsFor never
            // meets an unknown kind from the command line.
            if (!next(s) || !parseFault(s, rule, error)) return false;
            cfg.faults.push_back(rule);
        } else if (a == "--max-package") {
            // The ll suffix is needed because shifting a 32-bit int by 40 is undefined. The upper
            // limit is 1 TiB.
            if (!nextInt(1, 1ll << 40, v)) return false;
            cfg.maxPackage = static_cast<uint64_t>(v);
        } else if (a == "--write-ms") {
            if (!nextInt(0, 600000, v)) return false;
            cfg.writeMs = static_cast<int>(v);
        } else if (a == "--reboot-ms") {
            if (!nextInt(0, 600000, v)) return false;
            cfg.rebootMs = static_cast<int>(v);
        } else if (a == "--sw-version") {
            if (!next(cfg.swVersion)) return false;
        } else if (a == "--answer-rate") {
            if (!nextInt(1, 1000000, v)) return false;
            cfg.answersPerSecond = static_cast<int>(v);
        } else if (a == "--answer-rate-per-source") {
            if (!nextInt(1, 1000000, v)) return false;
            cfg.answersPerSourcePerSecond = static_cast<int>(v);
        } else if (a == "--max-sessions") {
            if (!nextInt(1, 100000, v)) return false;
            cfg.maxSessions = static_cast<int>(v);
        } else if (a == "--max-sessions-per-source") {
            if (!nextInt(1, 100000, v)) return false;
            cfg.maxSessionsPerSource = static_cast<int>(v);
        } else if (a == "--seed") {
            if (!nextInt(0, 0xFFFFFFFFll, v)) return false;
            cfg.seed = static_cast<unsigned>(v);
        } else if (a == "--run-seconds") {
            if (!nextInt(0, 86400 * 7, v)) return false;
            cfg.runSeconds = static_cast<int>(v);
        } else if (a == "--dump-received") {
            if (!next(dumpFile)) return false;
        } else if (a == "--quiet") {
            cfg.quiet = true;
        } else if (a == "--make-package") {
            if (!next(makePackage)) return false;
        } else if (a == "--package-version") {
            if (!next(packageVersion)) return false;
        } else if (a == "--package-size") {
            if (!nextInt(0, 1ll << 34, packageSize)) return false;
        } else {
            error = "unknown option '" + a + "'\n" + kUsage;
            return false;
        }
    }
    // Handled before the password checks, so making a package needs no credentials. A missing
    // --package-version arrives as empty text and is refused by writePackage.
    if (!makePackage.empty()) {
        exitNow = true;
        if (!writePackage(makePackage, packageVersion, static_cast<uint64_t>(packageSize), error))
            return false;
        return true;
    }
    // Runs after the loop, so the file's password replaces one given by --password, whichever came
    // first.
    if (!passwordFile.empty()) {
        if (!readFirstLine(passwordFile, cfg.credentials.password, error))
            return false;
        havePassword = true;
    }
    if (!credentialsFile.empty() && !loadCredentialsFile(credentialsFile, cfg.perDevice, error))
        return false;
    // The shared password is required even when a credentials file is given. The flag makes sure
    // it came from an option, not from a value already in cfg.
    if (!havePassword || cfg.credentials.password.empty()) {
        error = "a password is required (--password or --password-file); there is no built-in one";
        return false;
    }
    if (cfg.credentials.account.empty()) {
        error = "--account must not be empty";
        return false;
    }
    // Comes last so that the dump file is created only when all other settings have been accepted.
    // Append mode keeps the bytes of earlier runs.
    if (!dumpFile.empty()) {
        // std::function needs a callable that can be copied, and an ofstream cannot be. Through
        // the shared pointer all copies of the callback write to one stream, which closes when the
        // last copy is gone.
        auto out = std::make_shared<std::ofstream>(dumpFile, std::ios::binary | std::ios::app);
        if (!*out) {
            error = "cannot write " + dumpFile;
            return false;
        }
        cfg.onReceived = [out](const uint8_t* p, size_t n) {
            out->write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
            // Flushing after each chunk lets a checker read the bytes while the simulator is still
            // running.
            out->flush();
        };
    }
    return true;
}

} // namespace tevra::devsim
