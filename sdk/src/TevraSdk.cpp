// First landing: the C interface with bodies that do nothing yet.
#include "TevraSdk.h"

#include <cstddef>

static_assert(sizeof(DeviceSearchRecord) == TEVRASDK_RECORD_SIZE);
static_assert(offsetof(DeviceSearchRecord, szIP) == 12);
static_assert(offsetof(DeviceSearchRecord, szName) == 226);
static_assert(offsetof(DeviceSearchRecord, szUuid) == 416);
static_assert(offsetof(DeviceSearchRecord, dwUptime) == 448);
static_assert(sizeof(UpgradeRequest) == TEVRASDK_UPGRADE_REQUEST_SIZE);
static_assert(sizeof(NetConfigRequest) == TEVRASDK_NETCONFIG_REQUEST_SIZE);
static_assert(offsetof(NetConfigRequest, szGateway) == 24);

extern "C" {
int TEVRASDK_Init(void) { return TEVRASDK_OK; }
int TEVRASDK_Cleanup(void) { return TEVRASDK_OK; }
int TEVRASDK_SetLocalNicAddr(const char*) { return TEVRASDK_OK; }
int TEVRASDK_SearchDevices_V2(TEVRASDK_SearchCallback, void*, int) { return TEVRASDK_OK; }
int TEVRASDK_SearchDevices_V3(TEVRASDK_SearchCallback, void*, int) { return TEVRASDK_OK; }
int TEVRASDK_SetCredentials(const char*, const char*) { return TEVRASDK_OK; }
int TEVRASDK_FirewareUpgrade(const UpgradeRequest*, const char*, TEVRASDK_ProgressCallback, unsigned int, void*)
{
    return TEVRASDK_E_NOT_INIT;
}
int TEVRASDK_AdvDeviceConfig(void*, int, const void*, int, void*, int, int) { return TEVRASDK_E_NOT_INIT; }
int TEVRASDK_CancelCallbacks(void*) { return TEVRASDK_OK; }
int TEVRASDK_SetMaxUpgrades(int) { return TEVRASDK_OK; }
int TEVRASDK_SetStallTimeout(int) { return TEVRASDK_OK; }
int TEVRASDK_SetDiscoveryPort(int) { return TEVRASDK_OK; }
}
