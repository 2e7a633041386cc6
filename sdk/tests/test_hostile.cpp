// Devices that misbehave after the upload: a storm of one status, a check
// that never ends, a flash write slower than the stall time-out; and one
// that acknowledges unevenly. None may
// grow the SDK, hold an upload slot for good, or turn a success into a
// failure.
#include "HostileDevice.h"
#include "SdkTestSupport.h"

#include "SimConfig.h"

#include <cstdio>
#include <filesystem>
#include <thread>

using namespace sdktest;
namespace fs = std::filesystem;

namespace {

std::string makePackage(const std::string& version, uint64_t size)
{
    std::string path = (fs::temp_directory_path() / ("tevra-hostile-" + std::to_string(getpid()) + ".bin")).string();
    std::string error;
    EXPECT_TRUE(tevra::devsim::writePackage(path, version, size, error)) << error;
    return path;
}

// Resident memory of this process in bytes.
long residentBytes()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    long kib = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    if (f)
        std::fclose(f);
    return kib * 1024;
}

UpgradeRequest requestTo(const std::string& ip, uint16_t port)
{
    UpgradeRequest r{};
    r.dwServicePort = port;
    std::memcpy(r.szIP, ip.c_str(), std::min(ip.size(), sizeof r.szIP - 1));
    std::memcpy(r.szAccount, "admin", 5);
    std::memcpy(r.szPassword, "s3cret-Pass", 11);
    return r;
}

// A receiver as slow as a busy UI thread: every report costs it 5 ms.
struct SlowProgress : Progress {
    static int TEVRASDK_CALL callback(unsigned index, int status, int percent, void* user)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Progress::callback(index, status, percent, user);
    }
};

int countOf(Progress& p, int status)
{
    std::lock_guard<std::mutex> lock(p.m);
    return static_cast<int>(std::count_if(p.events.begin(), p.events.end(), [&](auto& e) { return e.status == status; }));
}

struct Sdk {
    Sdk()
    {
        TEVRASDK_Init();
        TEVRASDK_SetLocalNicAddr("127.0.0.1");
    }
    ~Sdk()
    {
        TEVRASDK_Cleanup();
        TEVRASDK_SetPhaseDeadlines(0, 0, 0);
        TEVRASDK_SetStallTimeout(15000);
        TEVRASDK_SetMaxUpgrades(8);
    }
};

} // namespace

TEST(SdkHostile, StatusStormKeepsMemoryFlatAndIsReportedOnce)
{
    const int seconds = std::max(5, atoi(getenv("TEVRA_STORM_SECONDS") ? getenv("TEVRA_STORM_SECONDS") : "30"));
    HostileDevice device(testPrefix() + "201", HostileDevice::Behaviour::StatusStorm, "admin", "s3cret-Pass");
    ASSERT_TRUE(device.start());
    Sdk sdk;
    TEVRASDK_SetPhaseDeadlines(0, 600000, 0); // the storm outlasts the test
    std::string pkg = makePackage("V7.0", 64 * 1024);
    SlowProgress progress;
    UpgradeRequest req = requestTo(testPrefix() + "201", device.port());
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &SlowProgress::callback, 0, &progress), 0);
    {
        std::unique_lock<std::mutex> lock(progress.m);
        ASSERT_TRUE(progress.cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(progress.events.begin(), progress.events.end(), [](auto& e) { return e.status == 1016; });
        })) << progress.dump();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long before = residentBytes();
    long sentBefore = device.statusesSent();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long grown = residentBytes() - before;
    long storm = device.statusesSent() - sentBefore;

    EXPECT_GT(storm, 10000) << "the device did not storm";
    EXPECT_LT(grown, 10L * 1024 * 1024) << "grew " << grown / 1024 << " KiB during " << storm << " statuses";
    EXPECT_EQ(countOf(progress, 1016), 1) << progress.dump();
    EXPECT_FALSE(Progress::terminal(progress.finalStatus(0))) << "writing is within its deadline";
    std::printf("storm: %ld statuses in %d s, memory %+ld KiB\n", storm, seconds, grown / 1024);
    fs::remove(pkg);
}

TEST(SdkHostile, VerifyingForeverFailsByItsDeadlineAndFreesTheSlot)
{
    HostileDevice device(testPrefix() + "202", HostileDevice::Behaviour::VerifyForever, "admin", "s3cret-Pass");
    ASSERT_TRUE(device.start());
    tevra::devsim::SimConfig cfg;
    cfg.count = 1;
    cfg.rebootMs = 100;
    Fleet fleet(cfg); // a sound device queued behind the hostile one
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 1u);
    Sdk sdk;
    TEVRASDK_SetDiscoveryPort(fleet.sim().discoveryPort());
    ASSERT_EQ(TEVRASDK_SetPhaseDeadlines(1500, 0, 0), 0);
    ASSERT_EQ(TEVRASDK_SetMaxUpgrades(1), 0);
    std::string pkg = makePackage("V7.1", 64 * 1024);
    Progress progress;
    UpgradeRequest hostile = requestTo(testPrefix() + "202", device.port());
    UpgradeRequest sound = makeRequest(devices[0], "admin", "s3cret-Pass");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&hostile, pkg.c_str(), &Progress::callback, 0, &progress), 0);
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&sound, pkg.c_str(), &Progress::callback, 1, &progress), 0);
    ASSERT_TRUE(progress.waitFinal(1, std::chrono::seconds(15))) << progress.dump();
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(progress.finalStatus(0), 1015) << progress.dump();
    EXPECT_EQ(progress.reasonOf(0), (std::pair{TEVRASDK_REASON_DEADLINE, 2}));
    EXPECT_LT(took, std::chrono::seconds(8)) << "ended by the deadline, not by the device";
    ASSERT_TRUE(progress.waitFinal(2, std::chrono::seconds(20))) << progress.dump();
    EXPECT_EQ(progress.finalStatus(1), 1017) << "the slot went on to the next device";
    fs::remove(pkg);
}

TEST(SdkHostile, SlowWriterIsReportedDone)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 1;
    cfg.writeMs = 3000; // three stall time-outs of silence while the flash is written
    cfg.rebootMs = 100;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(TEVRASDK_SetStallTimeout(1000), 0);
    std::string pkg = makePackage("V7.2", 64 * 1024);
    Progress progress;
    UpgradeRequest req = makeRequest(devices[0], "admin", "s3cret-Pass");
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, 0, &progress), 0);
    ASSERT_TRUE(progress.waitFinal(1, std::chrono::seconds(20))) << progress.dump();
    TEVRASDK_SetStallTimeout(15000);
    std::vector<int> expect = {1004, 1002, 1007, 1011, 1012, 1013, 1016, 1014, 1017};
    EXPECT_EQ(progress.statuses(0), expect) << progress.dump();
    EXPECT_EQ(progress.reasonOf(0), (std::pair{TEVRASDK_REASON_NONE, 0}));
    EXPECT_EQ(fleet.sim().deviceSwVersion(0), "V7.2");
    fs::remove(pkg);
}

// A device that acknowledges every 256 KiB at first and then only once per
// window still gets the whole package, intact, well within the stall
// time-out: the SDK sends again as soon as an acknowledgement opens the
// window, whatever the pace before (a wait for more than came would end in
// 1010).
TEST(SdkHostile, UnevenAcknowledgementsStillGetTheWholePackage)
{
    HostileDevice device(testPrefix() + "203", HostileDevice::Behaviour::UnevenAcks, "admin", "s3cret-Pass");
    ASSERT_TRUE(device.start());
    Sdk sdk;
    ASSERT_EQ(TEVRASDK_SetStallTimeout(5000), 0);
    std::string pkg = makePackage("V7.3", 12 * 1024 * 1024 + 777);
    Progress progress;
    UpgradeRequest req = requestTo(testPrefix() + "203", device.port());
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, 0, &progress), 0);
    ASSERT_TRUE(progress.waitFinal(1, std::chrono::seconds(30))) << progress.dump();
    auto statuses = progress.statuses(0);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 1012), statuses.end()) << progress.dump();
    EXPECT_EQ(progress.finalStatus(0), 1015) << progress.dump();
    EXPECT_EQ(progress.reasonOf(0), (std::pair{TEVRASDK_REASON_REJECTED, 2}));
    EXPECT_TRUE(device.digestMatched());
    fs::remove(pkg);
}
