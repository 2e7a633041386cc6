// Discovery through the C interface against simulated devices on loopback.
#include "SdkTestSupport.h"

#include <set>
#include <thread>

using namespace sdktest;

// Runs the same 24-device fleet through V3 and then V2. Found::callback fills found.records, so
// the test reads them only under found.m, first waiting for the full count and then outlasting the
// search to catch extras.
TEST(SdkSearch, FindsEveryDeviceExactlyOnceWithinTheTimeout)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 24;
    tevra::devsim::FaultRule twice;
    twice.kind = "double-answer";
    // If these three answer twice, 27 answers come in, yet 24 records must come out.
    twice.devices = {0, 5, 23};
    cfg.faults.push_back(twice);
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());

    for (bool v3 : {true, false}) {
        Found found;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(v3 ? TEVRASDK_SearchDevices_V3(&Found::callback, &found, 1500)
                     : TEVRASDK_SearchDevices_V2(&Found::callback, &found, 1500),
                  0);
        {
            // The block ends the lock before the sleep below, so late records can still be added.
            // A timed-out wait is not checked here; the size assertion catches it.
            std::unique_lock<std::mutex> lock(found.m);
            found.cv.wait_for(lock, std::chrono::seconds(3), [&] { return found.records.size() >= 24; });
        }
        // The wait allows 3 s, so records held back until the 1500 ms search ends fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        std::this_thread::sleep_for(std::chrono::milliseconds(1700)); // anything late or doubled would show now
        std::lock_guard<std::mutex> lock(found.m);
        ASSERT_EQ(found.records.size(), 24u) << (v3 ? "V3" : "V2");
        // Sets drop repeats, so 24 entries from 24 records means no two devices share a value.
        std::set<std::string> ips, macs, uuids;
        for (auto& r : found.records) {
            ips.insert(r.szIP);
            macs.insert(r.szMac);
            uuids.insert(r.szUuid);
        }
        EXPECT_EQ(ips.size(), 24u);
        EXPECT_EQ(macs.size(), 24u);
        EXPECT_EQ(uuids.size(), 24u);
        EXPECT_TRUE(found.textFaults.empty());
        for (int i = 0; i < 24; ++i)
            EXPECT_TRUE(ips.count(fleet.ip(i))) << fleet.ip(i);
    }
}

TEST(SdkSearch, RecordsArePlausibleAndUptimeCounts)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 2;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto first = fleet.search(600);
    ASSERT_EQ(first.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto second = fleet.search(600);
    ASSERT_EQ(second.size(), 2u);
    for (auto& r : first) {
        EXPECT_EQ(r.dwServicePort, 37811u);
        // Cutting at the last dot leaves the first three octets, so gateway and device must share
        // them.
        EXPECT_EQ(std::string(r.szGateway).substr(0, std::string(r.szGateway).rfind('.')),
                  std::string(r.szIP).substr(0, std::string(r.szIP).rfind('.')));
        // Six two-digit groups and five separators make 17 characters.
        EXPECT_EQ(strlen(r.szMac), 17u);
        EXPECT_NE(strchr(r.szHwVersion, '-'), nullptr); // "<type>-<revision>"
        EXPECT_STRNE(r.szName, "");
        EXPECT_GT(r.dwFreeMemory, 1024u * 1024);
        // Matched by MAC, since the two searches may list the devices in different orders.
        const DeviceSearchRecord* later = nullptr;
        for (auto& s : second)
            if (!strcmp(s.szMac, r.szMac))
                later = &s;
        ASSERT_NE(later, nullptr);
        EXPECT_GT(later->dwUptime, r.dwUptime);
    }
}

TEST(SdkSearch, CancelledReceiverGetsNothingMore)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 30;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    Found found;
    ASSERT_EQ(TEVRASDK_SearchDevices_V3(&Found::callback, &found, 2000), 0);
    ASSERT_EQ(TEVRASDK_CancelCallbacks(&found), 0);
    size_t atCancel;
    {
        std::lock_guard<std::mutex> lock(found.m);
        // Counted after the cancel has returned, so any later delivery makes the final count
        // differ.
        atCancel = found.records.size();
    }
    // Outlasts the 2000 ms search, giving every remaining answer time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    std::lock_guard<std::mutex> lock(found.m);
    EXPECT_EQ(found.records.size(), atCancel);
    // With all 30 already in, the equality above would prove nothing.
    EXPECT_LT(atCancel, 30u);
}

TEST(SdkSearch, RejectsBadArguments)
{
    // Must run before TEVRASDK_Init, as it expects the not-initialised code.
    EXPECT_EQ(TEVRASDK_SearchDevices_V3(&Found::callback, nullptr, 100), TEVRASDK_E_NOT_INIT);
    TEVRASDK_Init();
    EXPECT_EQ(TEVRASDK_SearchDevices_V3(nullptr, nullptr, 100), TEVRASDK_E_ARGUMENT);
    EXPECT_EQ(TEVRASDK_SearchDevices_V2(&Found::callback, nullptr, 0), TEVRASDK_E_ARGUMENT);
    // 300 is above an octet's maximum of 255.
    EXPECT_EQ(TEVRASDK_SetLocalNicAddr("300.1.1.1"), TEVRASDK_E_ARGUMENT);
    EXPECT_EQ(TEVRASDK_SetLocalNicAddr(""), 0);
    EXPECT_EQ(TEVRASDK_SetLocalNicAddr(nullptr), 0);
    TEVRASDK_Cleanup();
}
