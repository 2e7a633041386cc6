#pragma once
// What the dialogs need from the device SDK. The real binding forwards to the
// SDK's C functions; tests hand the dialogs a fake. Callbacks may run on any
// thread: receivers copy what they get and post it to the UI thread.

#include "DeviceRecord.h"

#include <string>

class ITevraSdk {
public:
    enum class SearchVariant { V2, V3 };

    using FoundFn = TEVRASDK_SearchCallback;
    using ProgressFn = TEVRASDK_ProgressCallback;

    virtual ~ITevraSdk() = default;

    virtual int init() = 0;
    virtual int setLocalNicAddr(const std::string& localIp) = 0;
    // The password is handed on only; nothing here logs it.
    virtual int setCredentials(const std::string& account, const std::string& password) = 0;
    // Returns at once; found runs once per answering device on an SDK thread.
    virtual int searchDevices(SearchVariant variant, FoundFn found, void* user, int timeoutMs) = 0;
    // Returns at once; progress arrives through the callback.
    virtual int firmwareUpgrade(const UpgradeRequest& request, const std::string& filePath,
                                ProgressFn progress, unsigned index, void* user) = 0;
    // Blocks until the device answered or timeoutMs passed; 0 = success.
    // device is the entry whose record starts at its address.
    virtual int advDeviceConfig(TEVRADEVCONTEXT* device, int command, const void* in, int inSize,
                                int timeoutMs) = 0;
    // After return no callback with this user value runs or will start.
    virtual void cancelCallbacks(void* user) = 0;
    // Why upload `index` last failed (TEVRASDK_REASON_*, 0 while it has not),
    // with the reason's number (seconds or percent). Callable from the
    // progress callback that reported the failure.
    virtual void upgradeFailure(unsigned index, int& reason, int& detail) = 0;
    // Why the calling thread's last advDeviceConfig failed.
    virtual void configFailure(int& reason, int& detail) = 0;
};
