// The SDK's process-wide state behind the C functions: settings,
// credentials, the callback gate, the report dispatcher and the worker
// threads. Every member function is safe to call from any thread.
#pragma once

#include "CCallbackGate.h"
#include "CDispatcher.h"
#include "CSdkSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tevra::sdk {

class CUpgradeScheduler;

struct Settings {
    uint32_t localIp = 0x7F000001; // host order
    uint16_t discoveryPort = 37810;
    int maxUpgrades = 8;
    int stallMs = 15000;
    // Overall deadlines of the phases after sending; 0 = derived from stallMs.
    int verifyMs = 0;
    int writeMs = 0;
    int rebootMs = 0;
    // Where upload chunks are taken from (TEVRASDK_UPLOAD_SOURCE at
    // TEVRASDK_Init: "mapped", "sendfile" or "read"; for measuring the ways
    // against each other, the bytes on the wire are the same).
    CMessageSocket::ChunkSource chunkSource = CMessageSocket::ChunkSource::Mapped;

    std::chrono::milliseconds stall() const { return std::chrono::milliseconds(stallMs); }
    // The device checks the package: hashing went on while it arrived, so
    // this is short.
    std::chrono::milliseconds verifyDeadline() const
    {
        return std::chrono::milliseconds(verifyMs > 0 ? verifyMs : std::max(60000, 2 * stallMs));
    }
    // Flash writes take tens of seconds, far longer than any stall time-out.
    std::chrono::milliseconds writeDeadline() const
    {
        return std::chrono::milliseconds(writeMs > 0 ? writeMs : std::max(300000, 4 * stallMs));
    }
    // How long a rebooting device may take to answer again.
    std::chrono::milliseconds rebootWait() const
    {
        return std::chrono::milliseconds(rebootMs > 0 ? rebootMs : std::max(60000, 4 * stallMs));
    }
};

class CSdkContext {
public:
    static CSdkContext& instance();
    // At exit or unload: a host that never called TEVRASDK_Cleanup still
    // ends normally (threads stopped and joined, no callback after this).
    ~CSdkContext();
    CSdkContext(const CSdkContext&) = delete;
    CSdkContext& operator=(const CSdkContext&) = delete;

    int init();
    int cleanup();
    bool running() const { return m_running.load(); }
    // Counts TEVRASDK_Init calls that started a session.
    unsigned generation() const { return m_generation.load(); }
    const std::atomic<bool>& stopFlag() const { return m_stop; }

    Settings settings() const;
    void setLocalIp(uint32_t ip);
    void setMaxUpgrades(int n);
    void setStallMs(int ms);
    void setPhaseDeadlines(int verifyMs, int writeMs, int rebootMs);
    void setDiscoveryPort(uint16_t port);

    void setCredentials(const char* account, const char* password);
    // False when none were set.
    bool credentials(std::string& account, std::string& password) const;

    // Why upload `index` last failed; cleared when an upload with that index starts.
    void setUpgradeFailure(unsigned index, int reason, int detail);
    void upgradeFailure(unsigned index, int& reason, int& detail) const;

    CCallbackGate& gate() { return m_gate; }
    CDispatcher& dispatcher() { return m_dispatcher; }
    CUpgradeScheduler& upgrades() { return *m_upgrades; }

    // Runs fn on a new SDK thread that cleanup() joins.
    void startWorker(std::function<void()> fn);

private:
    CSdkContext();
    void clearCredentials();

    mutable std::mutex m_mutex;
    std::mutex m_lifecycle; // init and cleanup, one at a time
    std::atomic<bool> m_running{false};
    std::atomic<unsigned> m_generation{0};
    std::atomic<bool> m_stop{false};
    Settings m_settings;
    std::string m_account, m_password;
    bool m_haveCredentials = false;
    std::map<unsigned, std::pair<int, int>> m_upgradeFailures; // index -> reason, detail

    CCallbackGate m_gate;
    CDispatcher m_dispatcher{m_gate};
    std::unique_ptr<CUpgradeScheduler> m_upgrades;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_workers;
};

} // namespace tevra::sdk
