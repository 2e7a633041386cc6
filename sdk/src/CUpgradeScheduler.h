// Firmware uploads: at most Settings::maxUpgrades run at once, each on its
// own SDK thread; the rest wait in arrival order. Waiting for a rebooting
// device does not count as an upload.
//
// Logging in ahead: once an upload has handed its last bytes to the socket
// it only waits for the device's last acknowledgements and its verification,
// and the next waiting upgrade connects to its device and logs in meanwhile
// (a "staged" job), so that its transfer starts the moment the slot is free.
// A staged job reports nothing until it holds a slot, and then ends as it
// would have without staging (a login that failed for any reason but a
// refusal is tried again in the slot, and so is a session the device has
// dropped meanwhile), so at most maxUpgrades uploads are between "sending
// request" and their end. Free slots go to staged jobs first, in the order
// they left the queue.
#pragma once

#include "CCallbackGate.h"
#include "CDispatcher.h"

#include <TevraSdk.h>

#include <condition_variable>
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
    // Set while the job logs in ahead of its slot (see above).
    std::shared_ptr<struct StageTicket> stage;
    unsigned generation = 0; // the SDK session (CSdkContext::generation) it was asked in
};

struct StageTicket {
    bool granted = false; // a slot is the job's
};

class CUpgradeScheduler {
public:
    explicit CUpgradeScheduler(CSdkContext& ctx) : m_ctx(ctx) {}

    // False (nothing queued) once the SDK stops, or when the job was asked
    // for in an SDK session that has ended since.
    bool submit(UpgradeJob job);
    // Maybe more may run now.
    void limitChanged();
    // Drops what waits and joins the running uploads (they see the stop flag).
    void stop();

    // The job's upload is over (it now waits for the device to come back):
    // its slot goes to the next waiting job.
    void uploadFinished(UpgradeJob& job);
    // The job has sent its last bytes (called once per upload): the next
    // waiting job may log in ahead.
    void lastBytesSent(UpgradeJob& job);
    // A staged job, its login done: waits until a slot is its own. False
    // when the SDK stops first.
    bool awaitSlot(UpgradeJob& job);

    // Reports one state through the dispatcher (in order, never concurrently).
    void report(const UpgradeJob& job, int status, int percent);
    // Reports a final failure, its reason readable (TEVRASDK_GetUpgradeFailure)
    // before the report reaches the receiver.
    void fail(const UpgradeJob& job, int status, int reason, int detail);

private:
    void startThread(UpgradeJob job); // m_mutex held
    // m_mutex held: fills the free slots, staged jobs first, then waiting ones.
    void fillSlots();
    void releaseSlot(UpgradeJob& job);

    CSdkContext& m_ctx;
    std::mutex m_mutex;
    std::condition_variable m_granted; // a staged job got its slot, or the SDK stops
    std::deque<UpgradeJob> m_waiting;
    std::deque<std::shared_ptr<StageTicket>> m_staged; // not yet granted, oldest first
    int m_running = 0; // slots held
    std::list<std::thread> m_threads;
    std::list<std::thread> m_finished; // joined on the next submit or stop
};

// One upload from open to rediscovery (in CUpgradeJob.cpp).
void runUpgrade(CSdkContext& ctx, CUpgradeScheduler& sched, UpgradeJob& job);

} // namespace tevra::sdk
