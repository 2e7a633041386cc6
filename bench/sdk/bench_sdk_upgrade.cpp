// Upgrade of a simulated fleet through the SDK (8 at a time) against sending
// the same bytes the same number of times through plain loopback TCP,
// 8 connections at a time, once to receivers that only read and once to
// receivers that hash every byte with SHA-256 as a device verifying the
// package does. The sides run in interleaved rounds, the side that goes
// first rotating every round. Also the SDK process's peak resident memory
// (goal < 64 MiB).
// References and why they are fair: plain TCP is what an uploader of these
// bytes pays without any protocol (one pread and one send per 64 KiB); the
// hashing receivers do the receiving work the simulated devices must do, so
// "SDK / plain TCP into hashing receivers" is what the protocol and the SDK
// add (goal <= 1.1), and "SDK process CPU / plain sender CPU" what the SDK
// itself costs on the host (goal <= 1.2). The SDK's time includes the
// devices' verification and their rediscovery after reboot (reboot-ms 0).
// The SDK hands the kernel the package through a read-only mapping of the
// file, so it copies each byte once (page cache to socket) where the plain
// sender copies it twice (pread, then send): so that the goal's reference
// cannot flatter the SDK, another side sends the same bytes with sendfile
// (no copy through the sender at all) into the same receivers, and the
// SDK's CPU against it is printed too (information, no goal: it is the
// least any sender of these bytes pays). The SDK's earlier ways (sendfile;
// pread and send) run in the same rounds as sides of their own, old
// against new.
// What the references leave out that the protocol makes the SDK do: SCRAM's
// key derivation (PBKDF2-SHA256, 4096 iterations) once per device it has not
// logged in to before (every SDK round starts a new SDK session, so every
// round pays it as a production line does for new devices; its cost is
// printed on its own line, and the goal is kept with it included; the SDK
// logs in to the next device while the upload before it drains, so the
// login's time is mostly hidden, its CPU not); a 24-byte
// header per 64 KiB chunk; reading the device's acknowledgements (one per
// 256 KiB) and status reports; progress reports to the callback; the
// rediscovery after reboot; and the package's SHA-256, computed once per
// file version for the whole process (the uncounted first round pays it, the
// medians do not: a line hashes a package once however many batches take it).
//   TEVRA_BENCH_UPGRADE_DEVICES (default 100)
//   TEVRA_BENCH_PACKAGE_MIB (default 32)
//   TEVRA_BENCH_ROUNDS (default 7: with 3, the upload ratio moved by 0.03
//     from run to run)
//   TEVRA_BENCH_SIDES (default "sdk,sdk-sendfile,plain,hash,sendfile": the
//     sides to run, e.g. one alone under a profiler; also "sdk-read")
//   TEVRA_BENCH_TRACE (default 0: 1 prints each round's time per side)
//   TEVRA_BENCH_WARMUP (default 1: uncounted rounds of each side first)
//   TEVRA_BENCH_DEVSIM (default this build's tevra-devsim)
//   TEVRA_BENCH_SIMULATORS (default the cores, at most 8: simulator processes)
#include "BenchResult.h"
#include "BenchSupport.h"

#include <TevraSdk.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace sdkbench;
using Clock = std::chrono::steady_clock;

static std::mutex g_mutex;
static std::condition_variable g_cv;
static int g_done = 0, g_ok = 0;
static std::vector<int> g_last; // last status per device
static int g_failedRounds = 0;   // rounds in which some upgrade did not succeed

static int TEVRASDK_CALL onProgress(unsigned index, int status, int, void*)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (index < g_last.size())
            g_last[index] = status;
    }
    switch (status) {
    case 1001: case 1003: case 1005: case 1006: case 1008: case 1009: case 1010: case 1015: case 1017: case 1018: {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_done;
        g_ok += status == 1017;
        g_cv.notify_all();
    }
    }
    return 0;
}

// A receiver process that reads every connection's bytes and discards them,
// or (hash) first runs them through SHA-256 as a device verifying the
// package does: the same receiving work the simulated devices do, without
// the protocol.
static pid_t startSink(uint16_t& port, bool hash)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(ls, 64);
    socklen_t len = sizeof sa;
    getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the benchmark (nor keep its descriptors)
        while (true) {
            int c = accept(ls, nullptr, nullptr);
            if (c < 0)
                continue;
            // A thread per connection, so that this process's CPU time is
            // all the receiving work.
            std::thread([c, hash] {
                std::vector<unsigned char> buf(256 * 1024);
                EVP_MD_CTX* md = EVP_MD_CTX_new();
                EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
                ssize_t n;
                while ((n = read(c, buf.data(), buf.size())) > 0)
                    if (hash)
                        EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(n));
                unsigned char digest[32];
                EVP_DigestFinal_ex(md, digest, nullptr);
                EVP_MD_CTX_free(md);
                close(c);
            }).detach();
        }
    }
    close(ls);
    return pid;
}

// sendfile: the data goes from the page cache to the socket, no read.
static double plainRun(uint16_t port, const std::string& path, int devices, uint64_t size, bool sendfile = false)
{
    std::atomic<int> next{0};
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            std::vector<char> buf(64 * 1024);
            int file = open(path.c_str(), O_RDONLY);
            while (next++ < devices) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(port);
                sa.sin_addr.s_addr = htonl(0x7F000001);
                connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
                for (off_t at = 0; sendfile && static_cast<uint64_t>(at) < size;)
                    if (::sendfile(s, file, &at, static_cast<size_t>(size - static_cast<uint64_t>(at))) <= 0)
                        break;
                for (uint64_t off = 0; !sendfile && off < size;) {
                    ssize_t n = pread(file, buf.data(), buf.size(), static_cast<off_t>(off));
                    if (n <= 0)
                        break;
                    for (ssize_t sent = 0; sent < n;) {
                        ssize_t k = send(s, buf.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                        if (k <= 0)
                            break;
                        sent += k;
                    }
                    off += static_cast<uint64_t>(n);
                }
                shutdown(s, SHUT_WR);
                char c;
                while (read(s, &c, 1) > 0) {
                } // until the receiver has read everything
                close(s);
            }
            close(file);
        });
    for (auto& t : workers)
        t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of `count` SCRAM client key derivations with the parameters
// the devices announce (PBKDF2-SHA256, 4096 iterations, 16-byte salt).
static double keyDerivationSeconds(int count)
{
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    unsigned char salt[16] = {}, out[32];
    for (int i = 0; i < count; ++i) {
        salt[0] = static_cast<unsigned char>(i);
        PKCS5_PBKDF2_HMAC("bench-pass", 10, salt, sizeof salt, 4096, EVP_sha256(), sizeof out, out);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    return double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
}

static double sdkRun(const std::vector<std::string>& addresses, const std::string& path)
{
    const int devices = static_cast<int>(addresses.size());
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_done = g_ok = 0;
        g_last.assign(static_cast<size_t>(devices), 0);
    }
    auto start = Clock::now();
    for (int i = 0; i < devices; ++i) {
        UpgradeRequest r{};
        r.dwServicePort = 37811;
        const std::string& ip = addresses[static_cast<size_t>(i)];
        std::memcpy(r.szIP, ip.c_str(), ip.size());
        std::memcpy(r.szAccount, "admin", 5);
        std::memcpy(r.szPassword, "bench-pass", 10);
        TEVRASDK_FirewareUpgrade(&r, path.c_str(), onProgress, static_cast<unsigned>(i), nullptr);
    }
    // Every upgrade ends in a final state; the bound only keeps a fault in
    // the SDK or the simulator from hanging the benchmark.
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_cv.wait_for(lock, std::chrono::seconds(300), [&] { return g_done == devices; })) {
        std::fprintf(stderr, "bench_sdk_upgrade: %d of %d upgrades unfinished after 300 s:", devices - g_done, devices);
        for (size_t i = 0; i < g_last.size(); ++i)
            std::fprintf(stderr, " [%zu]=%d", i, g_last[i]);
        std::fprintf(stderr, "\n");
        std::exit(1);
    }
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (g_ok != devices) {
        std::fprintf(stderr, "bench_sdk_upgrade: only %d of %d upgrades succeeded\n", g_ok, devices);
        ++g_failedRounds;
    }
    return t;
}

int main()
{
    const int devices = static_cast<int>(std::min(envInt("TEVRA_BENCH_UPGRADE_DEVICES", 100), 250L));
    const uint64_t size = static_cast<uint64_t>(envInt("TEVRA_BENCH_PACKAGE_MIB", 32)) << 20;
    const int rounds = static_cast<int>(envInt("TEVRA_BENCH_ROUNDS", 7));
    std::string path = "bench_sdk_upgrade.bin";
    {
        std::string cmd = devsimPath() + " --make-package " + path
            + " --package-version 'V8.0 bench' --package-size " + std::to_string(size - 64);
        if (std::system(cmd.c_str()) != 0)
            return 1;
    }
    // A plain sendfile into a receiver that has gone would raise SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // The receivers of the plain side are forked before any thread exists.
    uint16_t sinkPort = 0, hashPort = 0;
    pid_t sink = startSink(sinkPort, false);
    pid_t hashSink = startSink(hashPort, true);

    // The fleet runs in one simulator process per core, as the plain side's
    // receiver runs a process per connection: each device does its own
    // receiving and hashing, and one simulator thread for all of them would
    // measure the test rig rather than the SDK. All share one discovery port.
    const int simCount = static_cast<int>(
        std::clamp(envInt("TEVRA_BENCH_SIMULATORS", std::min(sysconf(_SC_NPROCESSORS_ONLN), 8L)), 1L, 64L));
    std::vector<std::unique_ptr<CDevsimProcess>> sims;
    std::vector<std::vector<std::string>> fleets; // each simulator's device addresses
    int discoveryPort = 0;
    for (int k = 0, first = 0; k < simCount && first < devices; ++k) {
        // The first simulators take the odd devices: then the short last row
        // of the order below runs on simulators the row before it did not
        // end on, rather than two devices of one simulator hashing at once
        // while others idle (with 100 devices on 8 it did, for the last 4).
        int count = (devices - first + simCount - k - 1) / (simCount - k);
        auto sim = std::make_unique<CDevsimProcess>();
        if (!sim->start({"--count", std::to_string(count), "--first-ip", "127.0.110." + std::to_string(first + 1),
                         "--discovery-port", std::to_string(discoveryPort), "--password", "bench-pass",
                         "--reboot-ms", "0", "--write-ms", "0", "--quiet"})) {
            std::fprintf(stderr, "bench_sdk_upgrade: simulator did not start\n");
            return 1;
        }
        discoveryPort = sim->port();
        sims.push_back(std::move(sim));
        fleets.emplace_back();
        for (int i = 0; i < count; ++i)
            fleets.back().push_back("127.0.110." + std::to_string(first + i + 1));
        first += count;
    }
    // Upgrades go to the simulators in turn, so the uploads running at once
    // are spread over all of them, as real devices each have their own CPU.
    std::vector<std::string> order;
    for (size_t i = 0; order.size() < static_cast<size_t>(devices); ++i)
        for (auto& fleet : fleets)
            if (i < fleet.size())
                order.push_back(fleet[i]);
    auto simCpuNow = [&] {
        double t = 0;
        for (auto& sim : sims)
            t += processCpuSeconds(sim->pid());
        return t;
    };
    // A new session per round: logins derive their keys again, as for a
    // batch of devices never logged in to.
    auto newSession = [&] {
        TEVRASDK_Cleanup();
        TEVRASDK_Init();
        TEVRASDK_SetLocalNicAddr("127.0.0.1");
        TEVRASDK_SetDiscoveryPort(discoveryPort);
    };

    // CPU per round: the SDK process and the simulators (which receive and
    // hash every byte, as a device must) against the plain sender and its
    // receivers. The SDK runs once per way of taking chunks from the file
    // asked for (TEVRASDK_UPLOAD_SOURCE, read at each new session): "sdk" is
    // its default, the others the earlier ways, for old against new in one run.
    struct SdkSide {
        const char* name;
        const char* source; // nullptr: the SDK's default
        std::vector<double> times, cpu, simCpu;
    };
    SdkSide sdkSides[] = {{"sdk", nullptr, {}, {}, {}},
                          {"sdk-sendfile", "sendfile", {}, {}, {}},
                          {"sdk-read", "read", {}, {}, {}}};
    std::vector<double> plainTimes, hashTimes, plainCpu, sinkCpu, hashCpu, hashSendCpu, sendfileCpu;
    auto runSdkSide = [&](SdkSide& side) {
        if (side.source)
            setenv("TEVRASDK_UPLOAD_SOURCE", side.source, 1);
        else
            unsetenv("TEVRASDK_UPLOAD_SOURCE");
        newSession();
        double c0 = processCpuSeconds(getpid()), s0 = simCpuNow();
        side.times.push_back(sdkRun(order, path));
        side.cpu.push_back(processCpuSeconds(getpid()) - c0);
        side.simCpu.push_back(simCpuNow() - s0);
    };
    auto runPlainSide = [&] {
        double c0 = processCpuSeconds(getpid()), k0 = processCpuSeconds(sink);
        plainTimes.push_back(plainRun(sinkPort, path, devices, size));
        plainCpu.push_back(processCpuSeconds(getpid()) - c0);
        sinkCpu.push_back(processCpuSeconds(sink) - k0);
    };
    auto runHashSide = [&] {
        double c0 = processCpuSeconds(getpid()), h0 = processCpuSeconds(hashSink);
        hashTimes.push_back(plainRun(hashPort, path, devices, size));
        hashSendCpu.push_back(processCpuSeconds(getpid()) - c0);
        hashCpu.push_back(processCpuSeconds(hashSink) - h0);
    };
    auto runSendfileSide = [&] {
        double c0 = processCpuSeconds(getpid());
        plainRun(sinkPort, path, devices, size, true);
        sendfileCpu.push_back(processCpuSeconds(getpid()) - c0);
    };
    struct Side {
        const char* name;
        std::function<void()> run;
    };
    const Side allSides[] = {
        {"sdk", [&] { runSdkSide(sdkSides[0]); }},
        {"plain", runPlainSide},
        {"sdk-sendfile", [&] { runSdkSide(sdkSides[1]); }},
        {"hash", runHashSide},
        {"sdk-read", [&] { runSdkSide(sdkSides[2]); }},
        {"sendfile", runSendfileSide},
    };
    const char* sidesEnv = std::getenv("TEVRA_BENCH_SIDES");
    std::string wanted = ",";
    wanted += sidesEnv && *sidesEnv ? sidesEnv : "sdk,sdk-sendfile,plain,hash,sendfile";
    wanted += ",";
    std::vector<const Side*> sides;
    for (const Side& side : allSides) {
        std::string token = ",";
        token += side.name;
        token += ",";
        if (wanted.find(token) != std::string::npos)
            sides.push_back(&side);
    }
    const bool trace = envInt("TEVRA_BENCH_TRACE", 0) != 0;
    // Uncounted first rounds: a side's first connections pay set-up costs
    // the others do not (the receivers' first threads, the package's hash,
    // the first sockets to these addresses), and the sides differ in them.
    const int warmup = static_cast<int>(envInt("TEVRA_BENCH_WARMUP", 1));
    for (int r = 0; r < warmup; ++r)
        for (const Side* side : sides)
            side->run();
    for (auto* v : {&plainTimes, &hashTimes, &plainCpu, &sinkCpu, &hashCpu, &hashSendCpu, &sendfileCpu})
        v->clear();
    for (SdkSide& side : sdkSides)
        for (auto* v : {&side.times, &side.cpu, &side.simCpu})
            v->clear();
    const double load0 = benchresult::loadAverage();
    // The side that goes first rotates every round.
    const size_t sideCount = sides.size();
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < sideCount; ++k) {
            const Side* side = sides[(static_cast<size_t>(r) + k) % sideCount];
            auto t0 = Clock::now();
            side->run();
            if (trace)
                std::fprintf(stderr, "  round %d %-12s %.3f s, load %.2f\n", r, side->name,
                             std::chrono::duration<double>(Clock::now() - t0).count(), benchresult::loadAverage());
        }
    const double load1 = benchresult::loadAverage();
    TEVRASDK_Cleanup();
    for (pid_t p : {sink, hashSink}) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const std::vector<double>& sdkTimes = sdkSides[0].times;
    const std::vector<double>& sdkCpu = sdkSides[0].cpu;
    const std::vector<double>& simCpu = sdkSides[0].simCpu;
    double a = median(sdkTimes), b = median(plainTimes), h = median(hashTimes);
    // The host's congestion control paces loopback TCP or not (bbr does, with
    // a timer per early segment): it moves every side's figures.
    char cc[32] = "?";
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_congestion_control", "r")) {
        if (std::fscanf(f, "%31s", cc) != 1)
            std::strcpy(cc, "?");
        std::fclose(f);
    }
    std::printf("bench_sdk_upgrade: %d devices x %llu MiB, 8 at a time, %d rounds (+%d uncounted), load %.2f -> %.2f, "
                "TCP congestion control %s\n",
                devices, static_cast<unsigned long long>(size >> 20), rounds, warmup, load0, load1, cc);
    std::printf("  SDK upgrade (median)        %.3f s (chunks from the file %s)\n", a,
                "through a read-only mapping, the SDK's default");
    std::printf("  plain loopback TCP (median) %.3f s\n", b);
    std::printf("  ratio SDK / plain TCP       %.2f\n", b > 0 ? a / b : 0.0);
    // The simulated devices share this machine's cores with the SDK and hash
    // every byte they receive; real devices do that on their own CPUs. The
    // same plain transfer into receivers that hash shows what the protocol
    // and the SDK add on top of the devices' own work.
    std::printf("  plain TCP, receivers hashing (median) %.3f s\n", h);
    std::printf("  ratio SDK / plain TCP with hashing receivers %.2f (goal <= 1.10)\n", h > 0 ? a / h : 0.0);
    std::printf("  CPU per round (median): SDK process %.2f s + %d simulators %.2f s;\n", median(sdkCpu), simCount,
                median(simCpu));
    std::printf("    plain sender %.2f s + receivers %.2f s; sender %.2f s + hashing receivers %.2f s\n",
                median(plainCpu), median(sinkCpu), median(hashSendCpu), median(hashCpu));
    // What the SDK itself costs, apart from the simulated devices' work
    // (on a real line every device receives and hashes on its own CPU), and
    // the whole CPU of each side: wall times on a shared machine move with
    // whatever else runs, CPU seconds much less.
    const double cpuRatio = median(plainCpu) > 0 ? median(sdkCpu) / median(plainCpu) : 0.0;
    std::printf("  CPU ratio SDK process / plain sender %.2f (goal <= 1.20)\n", cpuRatio);
    const double sendfileRatio = median(sendfileCpu) > 0 ? median(sdkCpu) / median(sendfileCpu) : 0.0;
    std::printf("  CPU ratio SDK process / plain sendfile sender (%.2f s) %.2f (information)\n", median(sendfileCpu),
                sendfileRatio);
    // The login's key derivation, which the plain sender does not do, timed
    // alone with the SDK's parameters: its share of the SDK's CPU.
    const double loginCpu = keyDerivationSeconds(devices);
    std::printf("  of which login key derivation %.3f s per round (%.2f ms per device); without it %.2f\n",
                loginCpu, loginCpu * 1000 / devices,
                median(plainCpu) > 0 ? (median(sdkCpu) - loginCpu) / median(plainCpu) : 0.0);
    double sdkSide = median(sdkCpu) + median(simCpu), hashSide = median(hashSendCpu) + median(hashCpu);
    std::printf("  CPU ratio SDK + simulators / sender + hashing receivers %.2f\n",
                hashSide > 0 ? sdkSide / hashSide : 0.0);
    // The SDK's other ways of taking chunks from the file, measured in the
    // same rounds: the same figures, old against new.
    for (const SdkSide& side : sdkSides) {
        if (&side == &sdkSides[0] || side.times.empty())
            continue;
        const double t = median(side.times), c = median(side.cpu), sim = median(side.simCpu);
        std::printf("  SDK from %-8s: upload %.3f s, ratio %.2f to plain TCP with hashing receivers (default way %.2f);\n"
                    "    CPU SDK process %.2f s, ratio %.2f to the plain sender (default way %.2f); simulators %.2f s,"
                    " SDK + simulators / sender + hashing receivers %.2f\n",
                    side.source, t, h > 0 ? t / h : 0.0, h > 0 ? a / h : 0.0, c,
                    median(plainCpu) > 0 ? c / median(plainCpu) : 0.0, median(plainCpu) > 0 ? median(sdkCpu) / median(plainCpu) : 0.0,
                    sim, hashSide > 0 ? (c + sim) / hashSide : 0.0);
    }
    const double rssMiB = ru.ru_maxrss / 1024.0;
    // The package's mapping, shared by the uploads of a batch, is resident
    // while they run: page-cache pages, counted in the SDK's resident size.
    std::printf("  SDK process peak RSS        %.1f MiB (goal < 64; the package's shared mapping counts, up to %llu MiB)\n",
                rssMiB, static_cast<unsigned long long>(size >> 20));
    char what[96];
    std::snprintf(what, sizeof what, "upload time, %d devices x %llu MiB", devices,
                  static_cast<unsigned long long>(size >> 20));
    if (g_failedRounds > 0)
        benchresult::line("bench_sdk_upgrade", what, "plain TCP, hashing receivers", h > 0 ? a / h : 0.0, "<= 1.10",
                          "NOT met (upgrades failed)");
    else
        benchresult::atMost("bench_sdk_upgrade", what, "plain TCP, hashing receivers", h > 0 ? a / h : 0.0, 1.10);
    benchresult::atMost("bench_sdk_upgrade", "SDK process CPU", "plain sender CPU", cpuRatio, 1.20);
    benchresult::line("bench_sdk_upgrade", "SDK process CPU", "plain sendfile sender CPU", sendfileRatio, "-", "info");
    benchresult::line("bench_sdk_upgrade", "SDK process CPU less login key derivation", "plain sender CPU",
                      median(plainCpu) > 0 ? (median(sdkCpu) - loginCpu) / median(plainCpu) : 0.0, "-", "info");
    std::snprintf(what, sizeof what, "SDK process peak RSS %.1f MiB", rssMiB);
    benchresult::line("bench_sdk_upgrade", what, "-", 0, "< 64 MiB", benchresult::verdict(rssMiB < 64));
    std::remove(path.c_str());
    return 0;
}
