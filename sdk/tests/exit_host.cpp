// A host program that returns from main while an upload sends and a search
// runs, without TEVRASDK_Cleanup. It must end with status 0: the SDK stops
// and joins its threads as the process ends.
#include "CDeviceSimulator.h"

#include <TevraSdk.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_sending{0};
tevra::devsim::CDeviceSimulator* g_sim = nullptr;

int TEVRASDK_CALL onProgress(unsigned, int status, int, void*)
{
    if (status == TEVRASDK_UPG_PACKAGE_SENDING)
        ++g_sending;
    return 0;
}

int TEVRASDK_CALL onFound(const DeviceSearchRecord*, void*) { return 0; }

int returnMidUpload()
{
    std::string prefix = "127." + std::to_string(1 + (getpid() >> 8) % 250) + "." + std::to_string(getpid() % 256) + ".";
    tevra::devsim::SimConfig cfg;
    cfg.firstIp = prefix + "10";
    cfg.discoveryPort = 0;
    cfg.quiet = true;
    cfg.credentials.password = "exit-pass";
    tevra::devsim::FaultRule slow;
    slow.kind = "slow";
    slow.faults.slowMs = 20; // the upload is still sending when main returns
    cfg.faults.push_back(slow);
    g_sim = new tevra::devsim::CDeviceSimulator(cfg);
    auto* sim = g_sim;
    // Registered before the SDK's first call, so it runs after the SDK's own
    // clean-up at exit: the device stays up while the SDK is mid-upload.
    std::atexit([] { delete g_sim; });
    std::string error;
    if (!sim->start(error)) {
        std::fprintf(stderr, "exit_host: %s\n", error.c_str());
        return 2;
    }
    std::string pkg = (std::filesystem::temp_directory_path() / ("tevra-exit-" + std::to_string(getpid()) + ".bin")).string();
    if (!tevra::devsim::writePackage(pkg, "V1.0", 8 * 1024 * 1024, error))
        return 2;
    TEVRASDK_Init();
    TEVRASDK_SetLocalNicAddr("127.0.0.1");
    TEVRASDK_SetDiscoveryPort(sim->discoveryPort());
    UpgradeRequest req{};
    req.dwServicePort = 37811;
    std::string ip = sim->deviceIp(0);
    std::memcpy(req.szIP, ip.c_str(), ip.size());
    std::memcpy(req.szAccount, "admin", 5);
    std::memcpy(req.szPassword, "exit-pass", 9);
    TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &onProgress, 0, nullptr);
    TEVRASDK_SearchDevices_V3(&onFound, nullptr, 5000);
    for (int i = 0; i < 500 && g_sending == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::filesystem::remove(pkg); // the open file stays readable
    if (g_sending == 0) {
        std::fputs("exit_host: the upload never started sending\n", stderr);
        return 2;
    }
    return 0; // no TEVRASDK_Cleanup
}

} // namespace

int main() { return returnMidUpload(); }
