#pragma once
// What the upgrade and batch IP dialogs ask of the main window.

#include "DeviceRecord.h"

#include <QString>

#include <vector>

class IDeviceSource {
public:
    virtual ~IDeviceSource() = default;
    // Clears out, then adds the entry of every checked row in row order; a
    // row without an entry is skipped.
    virtual void collectDevices(std::vector<DevicePtr>& out) const = 0;
    // The adapter text of the last search.
    virtual QString chosenAdapterText() const = 0;
    // Starts a new search once the caller's event has finished.
    virtual void requestSearch() = 0;
    // A batch dialog's batch has ended with these counts.
    virtual void batchFinished(int done, int failed) { (void)done; (void)failed; }
};
