// Firmware uploads: at most Settings::maxUpgrades run at once, each on its
// own SDK thread; the rest wait in arrival order. Waiting for a rebooting
// device does not count as an upload.
#pragma once

#include "CCallbackGate.h"
#include "CDispatcher.h"

#include <TevraSdk.h>

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tevra::sdk {

class CSdkContext;

struct UpgradeJob {
    UpgradeRequest request{};
    std::string path;
    TEVRASDK_ProgressCallback callback = nullptr;
    unsigned int index = 0;
    std::shared_ptr<CallbackTicket> ticket;
    std::shared_ptr<CReportStream> reports; // made by submit()
    bool holdsSlot = true; // counts against the upload limit
};

class CUpgradeScheduler {
public:
    explicit CUpgradeScheduler(CSdkContext& ctx) : m_ctx(ctx) {}

    void submit(UpgradeJob job);
    // Maybe more may run now.
    void limitChanged();
    // Drops what waits and joins the running uploads (they see the stop flag).
    void stop();

    // The job's upload is over (it now waits for the device to come back):
    // its slot goes to the next waiting job.
    void uploadFinished(UpgradeJob& job);

    // Reports one state through the dispatcher (in order, never concurrently).
    void report(const UpgradeJob& job, int status, int percent);
    // Reports a final failure, its reason readable (TEVRASDK_GetUpgradeFailure)
    // before the report reaches the receiver.
    void fail(const UpgradeJob& job, int status, int reason, int detail);

private:
    void startThread(UpgradeJob job); // m_mutex held
    void startWaiting();              // m_mutex held: as many waiting jobs as the limit allows
    void runLoop(UpgradeJob job);

    CSdkContext& m_ctx;
    std::mutex m_mutex;
    std::deque<UpgradeJob> m_waiting;
    int m_running = 0;
    std::list<std::thread> m_threads;
    std::list<std::thread> m_finished; // joined on the next submit or stop
};

// One upload from open to rediscovery (in CUpgradeJob.cpp).
void runUpgrade(CSdkContext& ctx, CUpgradeScheduler& sched, UpgradeJob& job);

} // namespace tevra::sdk
