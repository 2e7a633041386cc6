// Search of a simulated fleet: every device found in every search (goal: 0
// lost). Reference in the same run: a bare UDP socket sending the same
// probe once and counting the answers, interleaved with the SDK's searches,
// the side that goes first alternating every round.
// Why the reference is fair: it is the least any searcher does (one probe,
// every answer read from one socket with a large receive buffer), against
// the same simulator process with the same answer window; what it finds is
// what the fleet made reachable, so SDK / bare below 1 is the SDK's loss.
//   TEVRA_BENCH_DEVICES (default 1000)
//   TEVRA_BENCH_SEARCHES (default 10, about two minutes in all)
//   TEVRA_BENCH_TIMEOUT_MS (default 5000)
#include "BenchResult.h"
#include "BenchSupport.h"

#include "DevProtocol.h"

#include <TevraSdk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

using namespace sdkbench;

static std::atomic<int> g_found{0};

static int TEVRASDK_CALL onFound(const DeviceSearchRecord*, void*)
{
    ++g_found;
    return 0;
}

// The same probe through a plain socket; counts distinct answering sources.
static int rawSearch(int port, int timeoutMs)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1, buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    tevra::proto::Probe p;
    p.answerWindowMs = static_cast<uint16_t>(std::min(timeoutMs / 4, 1500));
    auto pkt = tevra::proto::encodeProbe(p, 4242);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(0x7FFFFFFF);
    sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::set<uint32_t> sources;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0)
            continue;
        uint8_t b[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len) > 0)
            sources.insert(from.sin_addr.s_addr);
    }
    close(fd);
    return static_cast<int>(sources.size());
}

int main()
{
    const int devices = static_cast<int>(envInt("TEVRA_BENCH_DEVICES", 1000));
    const int searches = static_cast<int>(envInt("TEVRA_BENCH_SEARCHES", 10));
    const int timeoutMs = static_cast<int>(envInt("TEVRA_BENCH_TIMEOUT_MS", 5000));
    CDevsimProcess sim;
    if (!sim.start({"--count", std::to_string(devices), "--first-ip", "127.0.100.1", "--discovery-port", "0",
                    "--password", "bench-pass", "--quiet"})) {
        std::fprintf(stderr, "bench_sdk_search: simulator did not start\n");
        return 1;
    }
    TEVRASDK_Init();
    TEVRASDK_SetLocalNicAddr("127.0.0.1");
    TEVRASDK_SetDiscoveryPort(sim.port());

    std::vector<double> sdkFound, rawFound;
    int lost = 0;
    auto sdkSearch = [&] {
        g_found = 0;
        TEVRASDK_SearchDevices_V3(onFound, nullptr, timeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs + 100));
        sdkFound.push_back(g_found);
        lost += std::max(0, devices - g_found.load());
    };
    for (int i = 0; i < searches; ++i) {
        if (i % 2) {
            rawFound.push_back(rawSearch(sim.port(), timeoutMs));
            sdkSearch();
        } else {
            sdkSearch();
            rawFound.push_back(rawSearch(sim.port(), timeoutMs));
        }
    }
    TEVRASDK_Cleanup();
    double s = median(sdkFound), r = median(rawFound);
    std::printf("bench_sdk_search: %d devices, %d searches of %d ms\n", devices, searches, timeoutMs);
    std::printf("  SDK found (median)        %.0f, lost over all searches: %d (goal 0)\n", s, lost);
    std::printf("  bare socket found (median) %.0f\n", r);
    std::printf("  ratio SDK / bare socket   %.3f (goal 1.000)\n", r > 0 ? s / r : 0.0);
    char figure[96];
    std::snprintf(figure, sizeof figure, "devices found, %d devices x %d searches (%d lost)", devices, searches, lost);
    benchresult::line("bench_sdk_search", figure, "bare UDP socket", r > 0 ? s / r : 0.0, "0 lost",
                      benchresult::verdict(lost == 0));
    return 0;
}
