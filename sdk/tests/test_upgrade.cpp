// Firmware upload through the C interface: the progress sequence, every
// fault and its status code, the concurrency limit, and what travels.
#include "SdkTestSupport.h"

#include "SimConfig.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

using namespace sdktest;
namespace fs = std::filesystem;

namespace {

std::string makePackage(const std::string& version, uint64_t size)
{
    std::string path = (fs::temp_directory_path() / ("tevra-pkg-" + std::to_string(getpid()) + "-" + version + ".bin")).string();
    std::string error;
    EXPECT_TRUE(tevra::devsim::writePackage(path, version, size, error)) << error;
    return path;
}

tevra::devsim::SimConfig fleetConfig(int count)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = count;
    cfg.rebootMs = 200;
    return cfg;
}

tevra::devsim::FaultRule fault(const char* kind, std::set<int> devices, int value = 0)
{
    tevra::devsim::FaultRule r;
    r.kind = kind;
    r.devices = std::move(devices);
    r.faults.dropAtPercent = value;
    r.faults.slowMs = value;
    r.faults.idleCloseMs = value;
    return r;
}

} // namespace

TEST(SdkUpgrade, ReportsEachStepAndTheDeviceComesBackWithTheNewVersion)
{
    Fleet fleet(fleetConfig(2));
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 2u);
    std::string pkg = makePackage("V9.1.0 build 20261201", 3 * 1024 * 1024 + 123);

    Progress progress;
    for (unsigned i = 0; i < 2; ++i) {
        UpgradeRequest req = makeRequest(devices[i], "admin", "s3cret-Pass");
        ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, i, &progress), 0);
    }
    ASSERT_TRUE(progress.waitFinal(2, std::chrono::seconds(20)));
    for (unsigned i = 0; i < 2; ++i) {
        std::vector<int> expect = {1004, 1002, 1007, 1011, 1012, 1013, 1016, 1014, 1017};
        EXPECT_EQ(progress.statuses(i), expect) << "device " << i;
        // Percent only grows, and reaches 100 with the last byte acknowledged.
        std::lock_guard<std::mutex> lock(progress.m);
        int last = -1;
        for (auto& e : progress.events)
            if (e.index == i && e.status == 1011) {
                EXPECT_GT(e.percent, last);
                last = e.percent;
            }
        EXPECT_EQ(last, 100);
    }
    for (auto& r : fleet.search(600))
        EXPECT_STREQ(r.szSwVersion, "V9.1.0 build 20261201");
    fs::remove(pkg);
}

TEST(SdkUpgrade, EveryFaultEndsInItsStatusCode)
{
    auto cfg = fleetConfig(4);
    cfg.faults.push_back(fault("wrong-password", {0}));
    cfg.faults.push_back(fault("drop", {1}, 40));
    cfg.faults.push_back(fault("corrupt", {2}));
    cfg.faults.push_back(fault("slow", {3}, 30));
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 4u);
    std::string pkg = makePackage("V9.2", 512 * 1024);
    TEVRASDK_SetStallTimeout(2000);

    Progress progress;
    for (unsigned i = 0; i < 4; ++i) {
        const DeviceSearchRecord* rec = nullptr;
        for (auto& d : devices)
            if (fleet.ip(static_cast<int>(i)) == d.szIP)
                rec = &d;
        ASSERT_NE(rec, nullptr);
        UpgradeRequest req = makeRequest(*rec, "admin", "s3cret-Pass");
        ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, i, &progress), 0);
    }
    // Outside the simulator: no file, no device listening.
    UpgradeRequest nobody = makeRequest(devices[0], "admin", "s3cret-Pass");
    std::string absent = testPrefix() + "200";
    std::memset(nobody.szIP, 0, sizeof nobody.szIP);
    std::memcpy(nobody.szIP, absent.c_str(), absent.size());
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&nobody, pkg.c_str(), &Progress::callback, 4, &progress), 0);
    UpgradeRequest any = makeRequest(devices[0], "admin", "s3cret-Pass");
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&any, "/nonexistent/fw.bin", &Progress::callback, 5, &progress), 0);

    ASSERT_TRUE(progress.waitFinal(6, std::chrono::seconds(30))) << progress.dump();
    EXPECT_EQ(progress.finalStatus(0), 1003); // wrong password: request refused
    EXPECT_EQ(progress.finalStatus(1), 1010); // connection dropped while sending
    EXPECT_EQ(progress.finalStatus(2), 1015); // package fails the device's check
    EXPECT_EQ(progress.finalStatus(3), 1017) << progress.dump(); // slow, but never stalled
    EXPECT_EQ(progress.finalStatus(4), 1018); // nobody to connect to
    EXPECT_EQ(progress.finalStatus(5), 1008); // file missing

    // Each failure says why, readable from inside its final report.
    struct Why {
        unsigned index;
        int reason;
        int detail;
    } whys[] = {
        {0, TEVRASDK_REASON_AUTH, 0},
        {2, TEVRASDK_REASON_REJECTED, 1}, // the device's check: hash mismatch
        {3, TEVRASDK_REASON_NONE, 0},
        {4, TEVRASDK_REASON_CONNECT, 0},
        {5, TEVRASDK_REASON_FILE, 0},
    };
    for (auto& w : whys)
        EXPECT_EQ(progress.reasonOf(w.index), (std::pair{w.reason, w.detail})) << "device " << w.index;
    auto dropped = progress.reasonOf(1);
    EXPECT_EQ(dropped.first, TEVRASDK_REASON_DROPPED);
    EXPECT_GE(dropped.second, 0);
    EXPECT_LE(dropped.second, 40); // at the last acknowledged percent
    int reason = -1, detail = -1;
    ASSERT_EQ(TEVRASDK_GetUpgradeFailure(0, &reason, &detail), 0);
    EXPECT_EQ(reason, TEVRASDK_REASON_AUTH) << "still readable after the report";
    EXPECT_EQ(TEVRASDK_GetUpgradeFailure(0, nullptr, &detail), TEVRASDK_E_ARGUMENT);

    // Dropped at 40 %: progress got near, never past it.
    std::lock_guard<std::mutex> lock(progress.m);
    int maxDropped = 0;
    for (auto& e : progress.events)
        if (e.index == 1)
            maxDropped = std::max(maxDropped, e.percent);
    EXPECT_LE(maxDropped, 40);
    fs::remove(pkg);
}

// The package changes on disk while it is being sent (rewritten in place,
// or cut short): the upload ends as a file fault (1009) rather than sending
// the device a mix of two versions, and the host takes no signal from the
// pages that vanished.
TEST(SdkUpgrade, PackageChangedMidUploadIsRefused)
{
    // A SIGBUS would end the test (a sanitizer's handler reports it too).
    const auto previousBus = signal(SIGBUS, SIG_DFL);
    auto cfg = fleetConfig(2);
    cfg.faults.push_back(fault("slow", {}, 20)); // long enough to change the file mid-upload
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 2u);
    const char* versions[] = {"V9.6 rewritten", "V9.6 cut"};
    std::string pkgs[2];
    Progress progress;
    for (unsigned i = 0; i < 2; ++i) {
        pkgs[i] = makePackage(versions[i], 8u << 20); // twice the device's window
        UpgradeRequest req = makeRequest(devices[i], "admin", "s3cret-Pass");
        ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkgs[i].c_str(), &Progress::callback, i, &progress), 0);
    }
    // Both uploads run side by side: once one of them reports progress,
    // both are early in their transfer (reports of the other may lag).
    {
        std::unique_lock<std::mutex> lock(progress.m);
        ASSERT_TRUE(progress.cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(progress.events.begin(), progress.events.end(), [](auto& e) { return e.status == 1011; });
        })) << progress.dump();
    }
    for (unsigned i = 0; i < 2; ++i) {
        int w = ::open(pkgs[i].c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        if (i == 0) {
            std::vector<uint8_t> other(8u << 20, 0x5A);
            ASSERT_EQ(::pwrite(w, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        } else {
            ASSERT_EQ(::ftruncate(w, 1u << 20), 0);
        }
        ::close(w);
    }
    ASSERT_TRUE(progress.waitFinal(2, std::chrono::seconds(30))) << progress.dump();
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(progress.finalStatus(i), 1009) << versions[i] << ": " << progress.dump();
        EXPECT_EQ(progress.reasonOf(i), (std::pair{TEVRASDK_REASON_FILE, 0})) << versions[i];
        fs::remove(pkgs[i]);
    }
    signal(SIGBUS, previousBus);
}

TEST(SdkUpgrade, WrongPasswordNeverAppearsOnTheWire)
{
    Fleet fleet(fleetConfig(1));
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 1u);
    std::string pkg = makePackage("V9.3", 4096);
    const char* wrong = "Wr0ngPassw0rd#77"; // 16 bytes: fills the field, no terminator
    Progress progress;
    UpgradeRequest req = makeRequest(devices[0], "installer", wrong);
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, 0, &progress), 0);
    ASSERT_TRUE(progress.waitFinal(1, std::chrono::seconds(10)));
    EXPECT_EQ(progress.finalStatus(0), 1003);

    TEVRASDK_SetCredentials("installer", wrong);
    NetConfigRequest nc{};
    std::memcpy(&nc, reinterpret_cast<const uint8_t*>(&devices[0]) + 4, sizeof nc);
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1027, &nc, sizeof nc, nullptr, 0, 2000), TEVRASDK_E_AUTH);

    auto wire = fleet.wire();
    EXPECT_GT(wire.size(), 0u);
    EXPECT_FALSE(contains(wire, wrong));
    EXPECT_FALSE(contains(wire, "Wr0ngPass"));
    EXPECT_FALSE(contains(wire, "installer"));
    fs::remove(pkg);
}

TEST(SdkUpgrade, RunsAtMostTheConfiguredNumberAtOnce)
{
    auto cfg = fleetConfig(5);
    cfg.faults.push_back(fault("slow", {}, 20));
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 5u);
    std::string pkg = makePackage("V9.4", 256 * 1024);
    ASSERT_EQ(TEVRASDK_SetMaxUpgrades(2), 0);
    Progress progress;
    for (unsigned i = 0; i < 5; ++i) {
        UpgradeRequest req = makeRequest(devices[i], "admin", "s3cret-Pass");
        ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, i, &progress), 0);
    }
    ASSERT_TRUE(progress.waitFinal(5, std::chrono::seconds(40))) << progress.dump();
    TEVRASDK_SetMaxUpgrades(8);
    // Queued ones show "preparing" meanwhile.
    EXPECT_EQ(progress.mostActive(), 2u);
    std::lock_guard<std::mutex> lock(progress.m);
    int queuedReports = 0;
    for (auto& e : progress.events)
        queuedReports += e.status == 1004;
    EXPECT_EQ(queuedReports, 5);
    for (auto& e : progress.events) {
        if (Progress::terminal(e.status)) {
            EXPECT_EQ(e.status, 1017);
        }
    }
    fs::remove(pkg);
}

// While an upload waits for its device's last acknowledgements and checks,
// the next waiting one logs in to its device, so that its transfer starts
// the moment the slot is free. Its reports begin only then, and it ends as
// it would have without logging in ahead: a session the device dropped
// meanwhile (or lost in a reboot) is opened again, and a device that did not
// answer then but does by its turn is upgraded.
TEST(SdkUpgrade, TheNextUploadLogsInWhileTheOneBeforeFinishes)
{
    const std::vector<int> done = {1004, 1002, 1007, 1011, 1012, 1013, 1016, 1014, 1017};
    struct Case {
        const char* name;
        int count, writeMs, rebootMs;
        std::vector<tevra::devsim::FaultRule> faults;
        std::vector<int> order; // device of each upload, one at a time
        std::vector<std::vector<int>> expect;
    };
    const Case cases[] = {
        // Device 1 answers every 300 ms, so its login alone takes 300 ms;
        // device 2 drops a session that begins no upload within 100 ms.
        {"slow login, dropped session", 3, 600, 200,
         {fault("slow", {1}, 300), fault("idle-close", {2}, 100)}, {0, 1, 2}, {done, done, done}},
        // The last upload logs in while its device still reboots from the
        // first: no connection then, but there is when its turn comes.
        {"device rebooting while the next logs in", 2, 1500, 300, {}, {1, 0, 1}, {done, done, done}},
        // The second upload's session ends with the device's reboot, and
        // the device is away when its turn comes: as without logging in ahead.
        {"the same device twice", 1, 600, 200, {}, {0, 0}, {done, {1004, 1018}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = fleetConfig(c.count);
        cfg.writeMs = c.writeMs; // the slot stays taken while a device writes
        cfg.rebootMs = c.rebootMs;
        cfg.faults = c.faults;
        Fleet fleet(cfg);
        ASSERT_TRUE(fleet.start());
        std::string pkg = makePackage("V9.6", 256 * 1024);
        ASSERT_EQ(TEVRASDK_SetMaxUpgrades(1), 0);
        Progress progress;
        const unsigned n = static_cast<unsigned>(c.order.size());
        for (unsigned i = 0; i < n; ++i) {
            UpgradeRequest req = requestTo(fleet.ip(c.order[i]), cfg.servicePort);
            ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, i, &progress), 0);
        }
        ASSERT_TRUE(progress.waitFinal(n, std::chrono::seconds(40))) << progress.dump();
        TEVRASDK_SetMaxUpgrades(8);
        for (unsigned i = 0; i < n; ++i)
            EXPECT_EQ(progress.statuses(i), c.expect[i]) << "upload " << i << ": " << progress.dump();
        if (c.faults.size() == 2) {
            // Logged in while the first device wrote: the slow device's
            // transfer began well within one of its 300 ms steps of the
            // slot coming free.
            auto freed = progress.timeOf(0, 1014), began = progress.timeOf(1, 1007);
            ASSERT_TRUE(freed && began);
            EXPECT_LT(*began - *freed, std::chrono::milliseconds(250));
        }
        EXPECT_EQ(progress.mostActive(), 1u); // from "sending request" to the slot's release
        fs::remove(pkg);
    }
}

// An upload asked for while TEVRASDK_Cleanup runs is refused, never kept
// to run unreported after the next TEVRASDK_Init.
TEST(SdkUpgrade, NoUploadAskedForDuringCleanupRunsAfterInit)
{
    auto cfg = fleetConfig(2);
    cfg.writeMs = 800;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    std::string pkg = makePackage("V9.7", 256 * 1024), ghost = makePackage("V9.7-ghost", 256 * 1024);
    auto request = [&](int device) { return requestTo(fleet.ip(device), cfg.servicePort); };
    ASSERT_EQ(TEVRASDK_SetMaxUpgrades(1), 0);
    Progress busy;
    UpgradeRequest first = request(0);
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&first, pkg.c_str(), &Progress::callback, 0, &busy), 0);
    // The slot is taken: what is asked for now waits in the queue.
    Progress late;
    std::atomic<bool> go{true};
    std::atomic<int> accepted{0};
    std::vector<std::thread> askers;
    for (unsigned t = 0; t < 4; ++t)
        askers.emplace_back([&, t] {
            UpgradeRequest r = request(1);
            for (int k = 0; k < 2000 && go; ++k) {
                if (TEVRASDK_FirewareUpgrade(&r, ghost.c_str(), &Progress::callback, 10 + t, &late) != 0)
                    break;
                ++accepted;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TEVRASDK_Cleanup();
    go = false;
    for (auto& t : askers)
        t.join();
    EXPECT_GT(accepted.load(), 0);
    TEVRASDK_Init();
    TEVRASDK_SetLocalNicAddr("127.0.0.1");
    TEVRASDK_SetDiscoveryPort(fleet.sim().discoveryPort());
    TEVRASDK_SetMaxUpgrades(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // device 0 back from its cut upload
    Progress after;
    UpgradeRequest again = request(0);
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&again, pkg.c_str(), &Progress::callback, 0, &after), 0);
    ASSERT_TRUE(after.waitFinal(1, std::chrono::seconds(20))) << after.dump();
    EXPECT_EQ(after.finalStatus(0), 1017) << after.dump();
    // Anything left from before would have run first, in its order.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(fleet.sim().deviceSwVersion(1), "V9.7-ghost");
    TEVRASDK_SetMaxUpgrades(8);
    fs::remove(pkg);
    fs::remove(ghost);
}

TEST(SdkUpgrade, CancelledReceiverGetsNoFurtherReports)
{
    auto cfg = fleetConfig(1);
    cfg.faults.push_back(fault("slow", {}, 50));
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 1u);
    std::string pkg = makePackage("V9.5", 1024 * 1024);
    Progress progress;
    UpgradeRequest req = makeRequest(devices[0], "admin", "s3cret-Pass");
    ASSERT_EQ(TEVRASDK_FirewareUpgrade(&req, pkg.c_str(), &Progress::callback, 0, &progress), 0);
    {
        std::unique_lock<std::mutex> lock(progress.m);
        ASSERT_TRUE(progress.cv.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::any_of(progress.events.begin(), progress.events.end(), [](auto& e) { return e.status == 1011; });
        }));
    }
    ASSERT_EQ(TEVRASDK_CancelCallbacks(&progress), 0);
    size_t atCancel;
    {
        std::lock_guard<std::mutex> lock(progress.m);
        atCancel = progress.events.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::lock_guard<std::mutex> lock(progress.m);
    EXPECT_EQ(progress.events.size(), atCancel);
    fs::remove(pkg);
}
