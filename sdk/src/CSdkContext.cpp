/*
 * Holds the state shared by the whole SDK and starts and ends its threads. init() readies the
 * dispatcher, uploads and searches then run against copies of the settings and credentials, and
 * cleanup() takes everything down in a fixed order. One mutex, m_lifecycle, serialises init() and
 * cleanup(); the other, m_mutex, guards the data and is held only briefly. Where both are needed,
 * m_lifecycle is taken first.
 */
#include "CSdkContext.h"

#include "CScram.h"
#include "CUpgradeScheduler.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace tevra::sdk {

CSdkContext& CSdkContext::instance()
{
    static CSdkContext ctx;
    return ctx;
}

CSdkContext::CSdkContext() : m_upgrades(std::make_unique<CUpgradeScheduler>(*this))
{
    if (const char* port = std::getenv("TEVRASDK_DISCOVERY_PORT")) {
        long v = std::strtol(port, nullptr, 10);
        // Zero, negative and too large values leave the default port: "70000" and "abc" (parsed as
        // 0) are both ignored, while "9000x" gives 9000.
        if (v > 0 && v < 65536)
            m_settings.discoveryPort = static_cast<uint16_t>(v);
    }
}

CSdkContext::~CSdkContext()
{
    try {
        cleanup();
    } catch (...) {
        // Nothing may escape a destructor that runs at exit.
    }
}

int CSdkContext::init()
{
    std::lock_guard<std::mutex> life(m_lifecycle);
    if (m_running)
        return 0;
    ++m_generation;
    // A previous cleanup() left this set, so it is cleared before any thread starts again.
    m_stop = false;
    {
        const char* source = std::getenv("TEVRASDK_UPLOAD_SOURCE");
        const std::string v = source ? source : "";
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unset or unrecognised values select Mapped. The variable is read again at each effective
        // init(), unlike the discovery port, which is read once at construction.
        m_settings.chunkSource = v == "sendfile" ? CMessageSocket::ChunkSource::Sendfile
            : v == "read"                        ? CMessageSocket::ChunkSource::Read
                                                 : CMessageSocket::ChunkSource::Mapped;
    }
    m_dispatcher.start();
    m_running = true;
    return 0;
}

int CSdkContext::cleanup()
{
    std::lock_guard<std::mutex> life(m_lifecycle);
    if (!m_running)
        return 0;
    m_running = false;
    m_stop = true;
    m_upgrades->stop();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is taken out under the lock but joined without it: a worker calling settings()
        // or credentials() needs m_mutex to finish, and joining it with the mutex held would
        // deadlock.
        workers.swap(m_workers);
    }
    for (auto& w : workers) {
        if (w.thread.get_id() == std::this_thread::get_id())
            w.thread.detach(); // a host exiting from a search callback: this very thread
        else
            w.thread.join();
    }
    // Must precede the dispatcher's stop, which drains its queue and would otherwise still call
    // receivers.
    m_gate.cancelAll();
    m_dispatcher.stop(); // what is still queued finds its ticket cancelled
    clearCredentials();
    proto::scramForgetClientKeys(); // keys derived for logins leave with the session
    return 0;
}

Settings CSdkContext::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void CSdkContext::setLocalIp(uint32_t ip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.localIp = ip;
}

void CSdkContext::setMaxUpgrades(int n)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.maxUpgrades = n;
    }
    // Called after m_mutex is released, so the scheduler can call settings() from here.
    m_upgrades->limitChanged();
}

void CSdkContext::setStallMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.stallMs = ms;
}

void CSdkContext::setPhaseDeadlines(int verifyMs, int writeMs, int rebootMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.verifyMs = verifyMs;
    m_settings.writeMs = writeMs;
    m_settings.rebootMs = rebootMs;
}

void CSdkContext::setDiscoveryPort(uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.discoveryPort = port;
}

void CSdkContext::clearCredentials()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Wiped before clear(), which only resets the length and may leave the bytes in memory.
    OPENSSL_cleanse(m_password.data(), m_password.size());
    m_password.clear();
    m_account.clear();
    m_haveCredentials = false;
}

void CSdkContext::setCredentials(const char* account, const char* password)
{
    // Takes m_mutex itself, so it must run before the lock below. A null argument therefore leaves
    // no credentials at all.
    clearCredentials();
    if (!account || !password)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account = account;
    m_password = password;
    m_haveCredentials = true;
}

bool CSdkContext::credentials(std::string& account, std::string& password) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_haveCredentials)
        return false;
    account = m_account;
    password = m_password;
    return true;
}

void CSdkContext::setUpgradeFailure(unsigned index, int reason, int detail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reason 0 means no failure: after (3, 5, 111) and then (3, 0, 0), upgradeFailure(3) yields 0
    // and 0.
    if (reason == 0)
        m_upgradeFailures.erase(index);
    else
        m_upgradeFailures[index] = {reason, detail};
}

void CSdkContext::upgradeFailure(unsigned index, int& reason, int& detail) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_upgradeFailures.find(index);
    reason = it == m_upgradeFailures.end() ? 0 : it->second.first;
    detail = it == m_upgradeFailures.end() ? 0 : it->second.second;
}

void CSdkContext::startWorker(std::function<void()> fn)
{
    // Shared with the thread, because a worker detached in cleanup() sets the flag after its list
    // entry is gone.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Join the workers that have finished, so the list stays short.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            // The flag is set after fn returns, so this join does not wait for work that might
            // need m_mutex.
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    m_workers.push_back({std::thread([fn = std::move(fn), done] {
                             fn();
                             *done = true;
                         }),
                         done});
}

} // namespace tevra::sdk
