/*
 * Declares the ITevraSdk implementation that forwards to the SDK library; init comes first, and
 * destroying the object ends the library's work, so it should outlive the windows that use it.
 */
#pragma once
// ITevraSdk on the device SDK library (TevraSdk.h).

#include "ITevraSdk.h"

class CTevraSdkBinding final : public ITevraSdk {
public:
    ~CTevraSdkBinding() override;

    int init() override;
    int setLocalNicAddr(const std::string& localIp) override;
    int setCredentials(const std::string& account, const std::string& password) override;
    int searchDevices(SearchVariant variant, FoundFn found, void* user, int timeoutMs) override;
    int firmwareUpgrade(const UpgradeRequest& request, const std::string& filePath,
                        ProgressFn progress, unsigned index, void* user) override;
    int advDeviceConfig(TEVRADEVCONTEXT* device, int command, const void* in, int inSize,
                        int timeoutMs) override;
    void cancelCallbacks(void* user) override;
    void upgradeFailure(unsigned index, int& reason, int& detail) override;
    void configFailure(int& reason, int& detail) override;

private:
    // True once init was called, even if it failed; without it the destructor leaves the library
    // alone.
    bool m_started = false;
};
