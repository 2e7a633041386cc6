/*
 * Passes the calls of ITevraSdk on to the C functions of the device SDK, turning strings into C
 * strings and references into pointers. The results of the calls go back to the caller unchanged,
 * except that the two failure queries reduce theirs to a pair of numbers. The one piece of state
 * is whether init was called, which decides if the destructor cleans up the library.
 */
#include "CTevraSdkBinding.h"

CTevraSdkBinding::~CTevraSdkBinding()
{
    // Stops the SDK's threads before the receivers of their callbacks go.
    if (m_started)
        TEVRASDK_Cleanup();
}

int CTevraSdkBinding::init()
{
    // Set before the call, so the destructor also cleans up after an init that reported an error.
    m_started = true;
    return TEVRASDK_Init();
}

int CTevraSdkBinding::setLocalNicAddr(const std::string& localIp)
{
    return TEVRASDK_SetLocalNicAddr(localIp.c_str());
}

int CTevraSdkBinding::setCredentials(const std::string& account, const std::string& password)
{
    return TEVRASDK_SetCredentials(account.c_str(), password.c_str());
}

int CTevraSdkBinding::searchDevices(SearchVariant variant, FoundFn found, void* user,
                                    int timeoutMs)
{
    return variant == SearchVariant::V2 ? TEVRASDK_SearchDevices_V2(found, user, timeoutMs)
                                        : TEVRASDK_SearchDevices_V3(found, user, timeoutMs);
}

int CTevraSdkBinding::firmwareUpgrade(const UpgradeRequest& request, const std::string& filePath,
                                      ProgressFn progress, unsigned index, void* user)
{
    return TEVRASDK_FirewareUpgrade(&request, filePath.c_str(), progress, index, user);
}

int CTevraSdkBinding::advDeviceConfig(TEVRADEVCONTEXT* device, int command, const void* in,
                                      int inSize, int timeoutMs)
{
    // No output buffer is passed, so a caller learns the result from the return value alone.
    return TEVRASDK_AdvDeviceConfig(device, command, in, inSize, nullptr, 0, timeoutMs);
}

void CTevraSdkBinding::cancelCallbacks(void* user)
{
    TEVRASDK_CancelCallbacks(user);
}

void CTevraSdkBinding::upgradeFailure(unsigned index, int& reason, int& detail)
{
    reason = 0;
    detail = 0;
    // A non-zero return means there are no details to report; both values are then cleared again,
    // in case the call had written one of them.
    if (TEVRASDK_GetUpgradeFailure(index, &reason, &detail) != 0)
        reason = detail = 0;
}

void CTevraSdkBinding::configFailure(int& reason, int& detail)
{
    reason = 0;
    detail = 0;
    if (TEVRASDK_GetConfigFailure(&reason, &detail) != 0)
        reason = detail = 0;
}
