// tevra-devsim: plays a fleet of devices on this host for the SDK and the
// tool. See README.md ("Device SDK and simulator") for the options.
#include "CDeviceSimulator.h"
#include "SimConfig.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

using namespace tevra::devsim;

int main(int argc, char** argv)
{
    SimConfig cfg;
    std::string error;
    bool exitNow = false;
    if (!parseCommandLine(argc, argv, cfg, error, exitNow)) {
        std::fprintf(stderr, "tevra-devsim: %s\n", error.c_str());
        return 2;
    }
    if (exitNow)
        return 0;

    // Two descriptors per device; large fleets need more than the usual soft limit.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the simulator's thread inherits this

    int count = cfg.count;
    std::string first = cfg.firstIp;
    unsigned sport = cfg.servicePort;
    CDeviceSimulator sim(std::move(cfg));
    if (!sim.start(error)) {
        std::fprintf(stderr, "tevra-devsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("tevra-devsim: %d devices ready from %s, discovery port %u, service port %u\n", count, first.c_str(),
                static_cast<unsigned>(sim.discoveryPort()), sport);
    std::fflush(stdout);

    timespec tick{0, 200 * 1000 * 1000};
    while (!sim.finished()) {
        if (sigtimedwait(&signals, nullptr, &tick) > 0)
            break;
    }
    sim.stop();
    return 0;
}
