// Drives the SDK from inside a network namespace for netns_test.sh:
//   netns_client search  LOCAL-IP PORT TIMEOUT-MS
//   netns_client upgrade LOCAL-IP PORT DEVICE-IP PACKAGE ACCOUNT PASSWORD
// Prints one line per found device ("FOUND ip mac version") or the
// upgrade's final status ("FINAL code").
#include <TevraSdk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Runs one SDK search or upgrade from the command line and reports it in lines a script can read.
// The SDK works in the background and calls back, so main has to stay alive: a search sleeps past
// its time-out, an upgrade waits on g_cv until onProgress stores a final status in g_final.
// g_mutex guards that value and keeps printed lines whole.
static std::mutex g_mutex;
static std::condition_variable g_cv;
static int g_final = 0;

static int TEVRASDK_CALL onFound(const DeviceSearchRecord* r, void*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::printf("FOUND %s %s %s\n", r->szIP, r->szMac, r->szSwVersion);
    // Output to a pipe is fully buffered, so without the flush a line would stay unseen until
    // later.
    std::fflush(stdout);
    return 0;
}

static int TEVRASDK_CALL onProgress(unsigned, int status, int percent, void*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Goes to stderr, so that stdout carries only the result lines.
    std::fprintf(stderr, "STATUS %d %d\n", status, percent);
    switch (status) {
    case 1001: case 1003: case 1005: case 1006: case 1008: case 1009: case 1010: case 1015: case 1017: case 1018:
        g_final = status;
        g_cv.notify_all();
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Both modes read argv[4]; the upgrade checks for its full eight arguments itself.
    if (argc < 5)
        return 2;
    TEVRASDK_Init();
    TEVRASDK_SetLocalNicAddr(argv[2]);
    TEVRASDK_SetDiscoveryPort(std::atoi(argv[3]));
    int rc = 0;
    if (!std::strcmp(argv[1], "search")) {
        int timeout = std::atoi(argv[4]);
        TEVRASDK_SearchDevices_V3(onFound, nullptr, timeout);
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout + 200));
    } else if (!std::strcmp(argv[1], "upgrade") && argc == 8) {
        UpgradeRequest req{};
        req.dwServicePort = 37811;
        // Copies one byte less than the field holds; the zeroed request supplies the terminator.
        std::strncpy(req.szIP, argv[4], sizeof req.szIP - 1);
        std::memcpy(req.szAccount, argv[6], std::min(std::strlen(argv[6]), sizeof req.szAccount));
        std::memcpy(req.szPassword, argv[7], std::min(std::strlen(argv[7]), sizeof req.szPassword));
        TEVRASDK_FirewareUpgrade(&req, argv[5], onProgress, 0, nullptr);
        std::unique_lock<std::mutex> lock(g_mutex);
        // A final status that came before this wait is not lost, as the predicate is tested first.
        // After 30 seconds without one, the line below prints "FINAL 0" and the exit code is still
        // 0, so a script must read the line.
        g_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_final != 0; });
        std::printf("FINAL %d\n", g_final);
    } else {
        rc = 2;
    }
    TEVRASDK_Cleanup();
    return rc;
}
