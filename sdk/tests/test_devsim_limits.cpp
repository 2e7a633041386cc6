// The simulator as a target on a lab network: who gets discovery answers and
// how many, what a connection costs before its login, what an unknown peer
// hears, and a failed-login table that a flood of other sources cannot wipe.
#include "SdkTestSupport.h"

#include "CRateLimiter.h"
#include "SimConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <set>
#include <thread>

using namespace sdktest;
using tevra::devsim::CRateLimiter;

namespace {

// Tests the simulator's limits from outside over raw sockets, and its rate limiter directly.
// probe() sends discovery datagrams and gathers the sources of the answers, connectTo() opens or
// merely starts TCP connections, and residentKib() reads a process's memory; addresses travel
// between them in host byte order. The discovery and login tests run the simulator in this process
// through Fleet. The limiter tests pass in their own time points instead of sleeping, and the
// memory test starts the simulator as a child process.
uint32_t ipOf(const std::string& text)
{
    in_addr a{};
    // Text that is not an IPv4 address leaves the zeroed value, so the result is 0.
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}

// Sends `probes` probes (fresh request ids) from 127.0.0.1 to destination and
// returns the source address of every answer that came within waitMs.
std::vector<uint32_t> probe(uint16_t port, const std::string& destination, int probes, int waitMs)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Without this option the kernel refuses to send to a broadcast address such as
    // 127.255.255.255.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000001);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipOf(destination));
    tevra::proto::Probe p;
    p.answerWindowMs = 100;
    for (int i = 0; i < probes; ++i) {
        auto bytes = tevra::proto::encodeProbe(p, 7000u + static_cast<uint32_t>(i));
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::vector<uint32_t> sources;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Listens for the full waitMs even after answers have come, because the tests must also notice
    // answers too many.
    while (std::chrono::steady_clock::now() < end) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 20) <= 0)
            continue;
        uint8_t buf[2048];
        sockaddr_in from{};
        // recvfrom overwrites the length, so it is set again for each datagram.
        socklen_t len = sizeof from;
        if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) > 0)
            sources.push_back(ntohl(from.sin_addr.s_addr));
    }
    ::close(fd);
    return sources;
}

// A TCP connection to ip:port, from `from` when set; when not `wait`, the
// connect is only started (non-blocking).
int connectTo(uint32_t ip, uint16_t port, uint32_t from = 0, bool wait = true)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    // Binding to a chosen loopback address lets one process appear as many clients. The port stays
    // 0, so the kernel picks one.
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ip);
    // A non-blocking connect normally reports EINPROGRESS, which is no failure here; the caller
    // learns the outcome later from POLLOUT and SO_ERROR. The caller owns the returned descriptor.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && (wait || errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Resident memory in KiB from the VmRSS line of /proc; -1 when the process is gone or the line is
// absent.
long residentKib(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    long kib = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    if (f)
        std::fclose(f);
    return kib;
}

} // namespace

TEST(DevsimDiscovery, AnswersOnlyProbesAddressedToADeviceBroadcastOrGroup)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 3;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    const uint16_t port = fleet.sim().discoveryPort();
    struct Case {
        const char* what;
        std::string destination;
        std::set<uint32_t> expect;
    } cases[] = {
        {"unicast, no device there", testPrefix() + "250", {}},
        {"unicast to loopback's own address", "127.0.0.1", {}},
        {"unicast to device 1", fleet.ip(1), {ipOf(fleet.ip(1))}},
        {"loopback broadcast", "127.255.255.255", {ipOf(fleet.ip(0)), ipOf(fleet.ip(1)), ipOf(fleet.ip(2))}},
    };
    for (auto& c : cases) {
        auto answers = probe(port, c.destination, 1, 400);
        // The set shows who answered but hides repeats; the count below catches a device that
        // answers twice.
        EXPECT_EQ(std::set<uint32_t>(answers.begin(), answers.end()), c.expect) << c.what;
        EXPECT_EQ(answers.size(), c.expect.size()) << c.what << ": one answer per device";
    }
}

TEST(DevsimDiscovery, CapsAnswersPerSource)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 10;
    // Above the ten answers of a single probe, but far below the hundred that ten probes could
    // draw.
    cfg.answersPerSourcePerSecond = 15;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    // Ten probes would draw a hundred answers (each device allows 20 a burst).
    auto answers = probe(fleet.sim().discoveryPort(), "127.255.255.255", 10, 600);
    // The cap must thin the answers out, not silence the devices. In 600 ms a budget of 15 per
    // second refills 9, so about 24 are expected and the upper bound of 30 leaves room for a slow
    // run.
    EXPECT_GE(answers.size(), 10u);
    EXPECT_LE(answers.size(), 15u + 15u); // the burst, and what the budget refilled meanwhile
}

TEST(DevsimSession, ChunkBeforeLoginIsNotAuthenticated)
{
    tevra::devsim::SimConfig cfg;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    // Fleet works on a copy of cfg, but it leaves the service port alone, so the value here still
    // holds.
    int fd = connectTo(ipOf(fleet.ip(0)), cfg.servicePort);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> chunk(8 + 1024, 0); // offset 0, then data
    auto bytes = tevra::proto::frame(tevra::proto::MsgType::UpgradeChunk, 42, chunk);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    uint8_t reply[64];
    size_t got = 0;
    // TCP may deliver the reply in pieces, so they are added up until header and 8 bytes of
    // payload are there. Fifty polls of 100 ms bound the wait to about five seconds.
    for (int i = 0; i < 50 && got < tevra::proto::kHeaderSize + 8; ++i) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 100) <= 0)
            continue;
        ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    ASSERT_EQ(got, tevra::proto::kHeaderSize + 8);
    tevra::proto::Header h;
    ASSERT_EQ(tevra::proto::parseHeader(reply, got, h), tevra::proto::HeaderCheck::Ok);
    EXPECT_EQ(h.type, tevra::proto::MsgType::Error);
    // The error must carry the chunk's own request id, so that a client can match it to what it
    // sent.
    EXPECT_EQ(h.requestId, 42u);
    auto status = tevra::proto::parseStatus(reply + tevra::proto::kHeaderSize, 8);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, tevra::proto::Status::NotAuthenticated);
}

TEST(DevsimLimiter, FloodOfOtherSourcesNeverFreesABlockedOne)
{
    // All calls use this fixed time, so no budget refills by accident however slowly the test
    // runs.
    auto t0 = CRateLimiter::Clock::now();
    CRateLimiter failures(0.1, 5.0); // five failures, then one try per 10 s
    const uint32_t attacker = 0x0A000001;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(failures.take(attacker, t0));
    // The five takes have used up the burst of 5.
    EXPECT_FALSE(failures.peek(attacker, t0));
    for (uint32_t s = 1; s <= 1100; ++s) // other addresses' login attempts
        failures.peek(0x0B000000 + s, t0);
    EXPECT_LE(failures.size(), CRateLimiter::kDefaultMaxSources);
    EXPECT_FALSE(failures.peek(attacker, t0)) << "the flood gave the blocked source fresh tries";
    // At 0.1 per second, ten seconds refill exactly one try.
    EXPECT_TRUE(failures.peek(attacker, t0 + std::chrono::seconds(10))) << "one try per 10 s";
}

TEST(DevsimLimiter, TableFullOfBlockedSourcesRefusesNewOnesUntilOneRefills)
{
    auto t0 = CRateLimiter::Clock::now();
    // Burst of two and room for four sources, so the two takes for each below fill the table with
    // blocked entries.
    CRateLimiter failures(0.1, 2.0, 4);
    for (uint32_t s = 1; s <= 4; ++s) {
        failures.take(s, t0);
        failures.take(s, t0);
    }
    // A source without an entry is refused while no entry can be given up; admitting it would mean
    // forgetting a blocked one.
    EXPECT_FALSE(failures.peek(99, t0));
    for (uint32_t s = 1; s <= 4; ++s)
        EXPECT_FALSE(failures.peek(s, t0)) << s;
    // The oldest (least recently heard) refilled entry makes room.
    EXPECT_TRUE(failures.peek(99, t0 + std::chrono::seconds(10)));
    // Source 99 took the place of an old entry, so the table did not grow beyond its four.
    EXPECT_EQ(failures.size(), 4u);
}

TEST(DevsimSession, IdleConnectionsStayCheapAndMemoryComesBack)
{
    // The simulator in its own process, so its memory is measured alone.
    const std::string prefix = testPrefix();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Ends the simulator if the test process dies before it reaches the kill below.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        execl(TEVRA_DEVSIM_PATH, TEVRA_DEVSIM_PATH, "--count", "40", "--first-ip", (prefix + "100").c_str(),
              "--discovery-port", "0", "--service-port", "37811", "--password", "idle-test", "--quiet", nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run and print twice.
        _exit(127);
    }
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {};
    // Waits for the simulator's first output line. As the parent has closed its own write end, a
    // child that dies gives end of file here instead of a hang.
    ASSERT_TRUE(f && std::fgets(line, sizeof line, f)) << "simulator did not start";
    std::fclose(f);
    const long restKib = residentKib(pid);

    // 4,000 idle connections: 40 sources of 100, spread over the 40 devices.
    // Started all at once: one by one, a burst that fills a device's accept
    // queue before the simulator runs costs each later connect a 1 s retry.
    std::vector<int> fds;
    for (int i = 0; i < 4000; ++i) {
        // Sources are .10 to .49 and targets .100 to .139. Connection 250 goes from .20 to .102;
        // each target gets 100 connections and each source makes 100.
        uint32_t from = ipOf(prefix + std::to_string(10 + i % 40));
        uint32_t to = ipOf(prefix + std::to_string(100 + i / 100));
        int fd = connectTo(to, 37811, from, false);
        if (fd >= 0)
            fds.push_back(fd);
    }
    // One deadline for all sockets together, not 20 seconds for each. Once it has passed, the wait
    // is clamped to 0 and the rest are merely looked at.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int> connected;
    for (int fd : fds) {
        pollfd pf{fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        int err = 0;
        socklen_t len = sizeof err;
        // POLLOUT also appears when a connect has failed, so SO_ERROR decides whether the socket
        // counts as connected.
        if (::poll(&pf, 1, static_cast<int>(std::max<long>(0, left.count()))) > 0
            && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            connected.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long heldKib = residentKib(pid);
    // Over the limits the simulator hangs up at once.
    size_t hungUp = 0;
    for (int fd : connected) {
        pollfd pf{fd, POLLIN, 0};
        // The test sends nothing on these connections, so one that polls readable is taken as
        // closed by the simulator.
        if (::poll(&pf, 1, 0) > 0)
            ++hungUp;
    }
    // Goes through fds, not connected, so sockets whose connect failed or never finished are
    // closed too.
    for (int fd : fds)
        ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Has to be read while the child still runs, before the kill; waitpid then reaps it.
    const long afterKib = residentKib(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    std::printf("devsim memory: %ld KiB at rest, %ld KiB with %zu connections, %ld KiB after\n", restKib, heldKib,
                connected.size(), afterKib);
    // Up to 100 of the 4,000 connects may fail, so a busy machine doesn't break the test.
    EXPECT_GE(connected.size(), 3900u);
    EXPECT_LT(heldKib, 64L * 1024);
    // With all 4,000 connected, at least 2,976 must have been hung up, leaving no more than 1,024
    // open.
    EXPECT_GE(hungUp, connected.size() - 1024) << "at most the total limit stays open";
    EXPECT_LT(afterKib - restKib, 8L * 1024) << "memory given back";
}
