// Command 1027 through the C interface.
#include "SdkTestSupport.h"

#include <algorithm>
#include <thread>

using namespace sdktest;

namespace {

// Copies the record from byte 4 on into the request, so the request keeps the identity of the
// device it was built from and only the address and gateway are replaced. Passing another device's
// record therefore yields a request meant for that other device, which RefusesBadRequests relies
// on.
NetConfigRequest requestFor(const DeviceSearchRecord& rec, const std::string& ip, const std::string& gateway)
{
    NetConfigRequest r;
    std::memcpy(&r, reinterpret_cast<const uint8_t*>(&rec) + 4, sizeof r);
    std::memset(r.szIP, 0, sizeof r.szIP);
    std::memset(r.szGateway, 0, sizeof r.szGateway);
    // At most size minus one bytes are copied, so the last zero from the memset stays as the
    // terminator and a longer text is cut.
    std::memcpy(r.szIP, ip.c_str(), std::min(ip.size(), sizeof r.szIP - 1));
    std::memcpy(r.szGateway, gateway.c_str(), std::min(gateway.size(), sizeof r.szGateway - 1));
    return r;
}

// The tool's device handle: an entry whose first bytes are the record.
struct Entry {
    // Must stay the first member, since the address of the whole entry is passed where the SDK
    // reads a record.
    DeviceSearchRecord rec;
    uint8_t spare[92];
};

// Both values start at -1, so a call that succeeds without filling them in shows up in the
// comparison.
std::pair<int, int> configFailure()
{
    std::pair<int, int> why{-1, -1};
    EXPECT_EQ(TEVRASDK_GetConfigFailure(&why.first, &why.second), 0);
    return why;
}

} // namespace

// Sends one and the same request without credentials, with a wrong password and with the right
// one, then searches again to see the effect on the device itself.
TEST(SdkNetConfig, DeviceMovesAndAnswersAtItsNewAddress)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 2;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    // Fatal on a wrong count, because the devices are indexed from here on.
    ASSERT_EQ(devices.size(), 2u);
    const std::string prefix = testPrefix();
    Entry entry{devices[0], {}};
    std::string newIp = prefix + "77";
    auto req = requestFor(devices[0], newIp, prefix + "1");

    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&entry, 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_AUTH)
        << "no credentials set";
    TEVRASDK_SetCredentials("admin", "not-it");
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&entry, 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_AUTH);
    EXPECT_EQ(configFailure(), (std::pair{TEVRASDK_REASON_AUTH, 0}));
    // The reason belongs to the thread that made the call.
    std::thread([] { EXPECT_EQ(configFailure(), (std::pair{TEVRASDK_REASON_NONE, 0})); }).join();
    TEVRASDK_SetCredentials("admin", "s3cret-Pass");
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&entry, 1027, &req, sizeof req, nullptr, 0, 2000), 0);
    // The success also clears the reason that the failed login left on this thread.
    EXPECT_EQ(configFailure(), (std::pair{TEVRASDK_REASON_NONE, 0}));

    Found found;
    auto after = fleet.search(800, true, &found);
    ASSERT_EQ(after.size(), 2u);
    const DeviceSearchRecord* moved = found.byIp(newIp);
    ASSERT_NE(moved, nullptr);
    // The same MAC at the new address proves that this device moved, not that another one answers
    // there.
    EXPECT_STREQ(moved->szMac, devices[0].szMac);
    EXPECT_EQ(std::string(moved->szGateway), prefix + "1");
    EXPECT_EQ(found.byIp(devices[0].szIP), nullptr);
}

// The first two requests break the address rules and end as argument errors; the next two are well
// formed, and it takes the device to refuse them, which also leaves a reason to read.
TEST(SdkNetConfig, RefusesBadRequests)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 2;
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 2u);
    TEVRASDK_SetCredentials("admin", "s3cret-Pass");
    const std::string prefix = testPrefix();
    auto req = requestFor(devices[0], prefix + "50", "10.9.9.1"); // gateway outside the /24
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_ARGUMENT);
    req = requestFor(devices[0], prefix + "255", prefix + "1");
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_ARGUMENT);
    // The other device's address is taken: the device itself refuses.
    req = requestFor(devices[0], devices[1].szIP, prefix + "1");
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_REFUSED);
    EXPECT_EQ(configFailure(), (std::pair{TEVRASDK_REASON_ADDRESS_IN_USE, 0}));
    // A request built from another device's record.
    req = requestFor(devices[1], prefix + "60", prefix + "1");
    // Address .60 and gateway .1 fit together, so the foreign identity is the only thing wrong
    // here.
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_REFUSED);
    EXPECT_EQ(configFailure(), (std::pair{TEVRASDK_REASON_REJECTED, 3}));
    // The same request was just refused by the device; with a wrong length it ends as an argument
    // error instead, so the length is judged first.
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1027, &req, 487, nullptr, 0, 2000), TEVRASDK_E_ARGUMENT);
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1028, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_UNSUPPORTED);
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(nullptr, 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_ARGUMENT);
}

TEST(SdkNetConfig, SilentDeviceFailsWithinTheTimeout)
{
    tevra::devsim::SimConfig cfg;
    cfg.count = 1;
    tevra::devsim::FaultRule silent;
    // The fault rule leaves search working, as the count below needs, but the device gives no
    // answer to command 1027.
    silent.kind = "no-1027";
    cfg.faults.push_back(silent);
    Fleet fleet(cfg);
    ASSERT_TRUE(fleet.start());
    auto devices = fleet.search(600);
    ASSERT_EQ(devices.size(), 1u);
    TEVRASDK_SetCredentials("admin", "s3cret-Pass");
    auto req = requestFor(devices[0], testPrefix() + "90", testPrefix() + "1");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TEVRASDK_AdvDeviceConfig(&devices[0], 1027, &req, sizeof req, nullptr, 0, 2000), TEVRASDK_E_TIMEOUT);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(configFailure(), (std::pair{TEVRASDK_REASON_NO_ANSWER, 2}));
    // The lower bound shows that the call really waited for an answer and did not give up early;
    // 100 ms are allowed for timer differences.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(2600)); // 2 s and a margin for a busy machine
}
