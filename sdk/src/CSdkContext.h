// The SDK's process-wide state behind the C functions: settings,
// credentials, the callback gate, the report dispatcher and the worker
// threads. Every member function is safe to call from any thread.
#pragma once

#include "CCallbackGate.h"
#include "CDispatcher.h"

#include <atomic>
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
};

class CSdkContext {
public:
    static CSdkContext& instance();

    int init();
    int cleanup();
    bool running() const { return m_running.load(); }
    const std::atomic<bool>& stopFlag() const { return m_stop; }

    Settings settings() const;
    void setLocalIp(uint32_t ip);
    void setMaxUpgrades(int n);
    void setStallMs(int ms);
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
    std::atomic<bool> m_stop{false};
    Settings m_settings;
    std::string m_account, m_password;
    bool m_haveCredentials = false;
    std::map<unsigned, std::pair<int, int>> m_upgradeFailures; // index -> reason, detail

    CCallbackGate m_gate;
    CDispatcher m_dispatcher;
    std::unique_ptr<CUpgradeScheduler> m_upgrades;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_workers;
};

} // namespace tevra::sdk
