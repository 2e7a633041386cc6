// Shared pieces of the SDK tests: a simulator fleet on addresses of this
// process's own (so parallel test processes never hear each other), and
// collectors for the SDK's callbacks.
#pragma once

#include "CDeviceSimulator.h"
#include "DevProtocol.h"

#include <TevraSdk.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sdktest {

// 127.A.B.0/24 picked from the process id; never 127.0.0.x.
inline std::string testPrefix()
{
    // The second octet is 1 to 250, which keeps clear of 127.0.0.x. Process id 70000 gives 1 + 273
    // % 250 = 24 and 70000 % 256 = 112, so "127.24.112.". Ids 64,000 apart share a prefix.
    unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid % 256) + ".";
}

// Collects search results. The SDK gets its address as the user pointer, so it must outlive the
// search. m guards both vectors while callbacks can still arrive.
struct Found {
    std::mutex m;
    std::condition_variable cv;
    std::vector<DeviceSearchRecord> records;
    std::vector<std::string> textFaults; // fields that were not terminated

    static int TEVRASDK_CALL callback(const DeviceSearchRecord* rec, void* user)
    {
        auto* self = static_cast<Found*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        // Looks for the terminator inside the field's own size, since a string function would run
        // past the end of an unterminated one.
        auto terminated = [&](const char* p, size_t n, const char* name) {
            if (!memchr(p, 0, n))
                self->textFaults.push_back(name);
        };
        terminated(rec->szIP, sizeof rec->szIP, "ip");
        terminated(rec->szMac, sizeof rec->szMac, "mac");
        terminated(rec->szName, sizeof rec->szName, "name");
        terminated(rec->szSwVersion, sizeof rec->szSwVersion, "sw");
        terminated(rec->szUuid, sizeof rec->szUuid, "uuid");
        self->records.push_back(*rec);
        self->cv.notify_all();
        return 0;
    }
    // Takes no lock: hold m or call it after the search has ended. The pointer leads into records
    // and is invalid once another record is added. With duplicates the first one wins; null when
    // there is none.
    const DeviceSearchRecord* byIp(const std::string& ip)
    {
        for (auto& r : records)
            if (ip == r.szIP)
                return &r;
        return nullptr;
    }
};

struct ProgressEvent {
    unsigned index;
    int status;
    int percent;
    std::chrono::steady_clock::time_point at;
};

struct Progress {
    std::mutex m;
    std::condition_variable cv;
    std::vector<ProgressEvent> events;
    std::map<unsigned, std::pair<int, int>> reasons; // read inside the final report

    static int TEVRASDK_CALL callback(unsigned index, int status, int percent, void* user)
    {
        auto* self = static_cast<Progress*>(user);
        std::pair<int, int> why{-1, -1};
        if (terminal(status))
            TEVRASDK_GetUpgradeFailure(index, &why.first, &why.second);
        std::lock_guard<std::mutex> lock(self->m);
        if (terminal(status))
            self->reasons[index] = why;
        self->events.push_back({index, status, percent, std::chrono::steady_clock::now()});
        self->cv.notify_all();
        return 0;
    }
    static bool terminal(int status)
    {
        switch (status) {
        case 1001: case 1003: case 1005: case 1006: case 1008: case 1009: case 1010: case 1015: case 1017: case 1018:
            return true;
        default:
            return false;
        }
    }
    // Waits until every index in [0, n) reached a final state.
    bool waitFinal(unsigned n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] {
            for (unsigned i = 0; i < n; ++i) {
                bool done = false;
                for (auto& e : events)
                    done |= e.index == i && terminal(e.status);
                if (!done)
                    return false;
            }
            return true;
        });
    }
    std::vector<int> statuses(unsigned index)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<int> out;
        for (auto& e : events)
            if (e.index == index && (out.empty() || out.back() != e.status))
                out.push_back(e.status);
        return out;
    }
    std::string dump()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string out;
        for (auto& e : events)
            out += std::to_string(e.index) + ":" + std::to_string(e.status) + "(" + std::to_string(e.percent) + ") ";
        return out;
    }
    // Reason and detail as read inside the final report; {-1, -1} before it.
    std::pair<int, int> reasonOf(unsigned index)
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = reasons.find(index);
        return it == reasons.end() ? std::pair{-1, -1} : it->second;
    }
    // When index first reported status; nullopt when it never did.
    std::optional<std::chrono::steady_clock::time_point> timeOf(unsigned index, int status)
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& e : events)
            if (e.index == index && e.status == status)
                return e.at;
        return std::nullopt;
    }
    // Most uploads active at once, replaying the reports: an upload is active
    // from "sending request" to its end or until its device reboots
    // (waiting for it takes no slot).
    size_t mostActive()
    {
        std::lock_guard<std::mutex> lock(m);
        std::set<unsigned> active;
        size_t most = 0;
        for (auto& e : events) {
            if (e.status == 1002)
                active.insert(e.index);
            if (terminal(e.status) || e.status == 1014)
                active.erase(e.index);
            most = std::max(most, active.size());
        }
        return most;
    }
    int finalStatus(unsigned index)
    {
        auto s = statuses(index);
        return s.empty() ? 0 : s.back();
    }
};

// An upload to ip:port with the test fleets' credentials.
inline UpgradeRequest requestTo(const std::string& ip, uint32_t port)
{
    UpgradeRequest r{};
    std::memcpy(r.szIP, ip.c_str(), std::min(ip.size(), sizeof r.szIP - 1));
    r.dwServicePort = port;
    std::memcpy(r.szAccount, "admin", 5);
    std::memcpy(r.szPassword, "s3cret-Pass", 11);
    return r;
}

inline UpgradeRequest makeRequest(const DeviceSearchRecord& rec, const char* account, const char* password)
{
    // Zeroed first, so the bytes that a short account or password leaves unused are defined.
    UpgradeRequest r{};
    r.dwServicePort = rec.dwServicePort;
    std::memcpy(r.szIP, rec.szIP, sizeof r.szIP);
    // First 16 bytes at most, no terminator when they fill the field.
    std::memcpy(r.szAccount, account, std::min(strlen(account), sizeof r.szAccount));
    std::memcpy(r.szPassword, password, std::min(strlen(password), sizeof r.szPassword));
    return r;
}

// Simulator + SDK for one test.
class Fleet {
public:
    explicit Fleet(tevra::devsim::SimConfig cfg) : m_cfg(std::move(cfg))
    {
        // These three settings replace whatever the test passed in; the password is filled in only
        // when empty.
        m_cfg.firstIp = testPrefix() + "10";
        m_cfg.discoveryPort = 0;
        m_cfg.quiet = true;
        if (m_cfg.credentials.password.empty())
            m_cfg.credentials.password = "s3cret-Pass";
        // Called by the simulator with bytes it received, possibly while the test runs, hence the
        // mutex. It captures this, so the Fleet must stay where it is.
        m_cfg.onReceived = [this](const uint8_t* p, size_t n) {
            std::lock_guard<std::mutex> lock(m_wireMutex);
            m_wire.insert(m_wire.end(), p, p + n);
        };
        m_sim = std::make_unique<tevra::devsim::CDeviceSimulator>(m_cfg);
    }
    ~Fleet()
    {
        // The SDK shuts down while its devices are still up. The explicit stop() is needed because
        // m_wire and its mutex are destroyed before m_sim, and the callback uses both.
        TEVRASDK_Cleanup();
        m_sim->stop();
    }
    bool start()
    {
        std::string error;
        if (!m_sim->start(error)) {
            ADD_FAILURE() << error;
            return false;
        }
        TEVRASDK_Init();
        TEVRASDK_SetLocalNicAddr("127.0.0.1");
        // Has to follow the simulator's start: the configuration asked for port 0, so the port in
        // use is known only now.
        TEVRASDK_SetDiscoveryPort(m_sim->discoveryPort());
        return true;
    }
    tevra::devsim::CDeviceSimulator& sim() { return *m_sim; }
    std::string ip(int i) const { return m_sim->deviceIp(i); }

    // Searches and waits for the whole time-out.
    std::vector<DeviceSearchRecord> search(int timeoutMs = 1500, bool v3 = true, Found* into = nullptr)
    {
        Found local;
        Found& f = into ? *into : local;
        int rc = v3 ? TEVRASDK_SearchDevices_V3(&Found::callback, &f, timeoutMs)
                    : TEVRASDK_SearchDevices_V2(&Found::callback, &f, timeoutMs);
        EXPECT_EQ(rc, 0);
        // The sleep outlasts the search by 150 ms. Returning sooner would destroy the local Found
        // while the SDK may still call back into it.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs + 150));
        std::lock_guard<std::mutex> lock(f.m);
        return f.records;
    }
    std::vector<uint8_t> wire()
    {
        std::lock_guard<std::mutex> lock(m_wireMutex);
        return m_wire;
    }

private:
    tevra::devsim::SimConfig m_cfg;
    std::unique_ptr<tevra::devsim::CDeviceSimulator> m_sim;
    std::mutex m_wireMutex;
    std::vector<uint8_t> m_wire;
};

// Plain byte search, so zero bytes in the captured traffic don't end it as they would with C
// string functions.
inline bool contains(const std::vector<uint8_t>& hay, const std::string& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace sdktest
