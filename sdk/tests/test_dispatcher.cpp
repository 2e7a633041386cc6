// The report dispatcher alone: percent reports paced and coalesced, every
// other report in order and none lost, also when the dispatcher stops.
#include "CDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace tevra::sdk;
using namespace std::chrono_literals;

namespace {

struct Received {
    std::mutex m;
    std::vector<std::pair<int, int>> reports; // status, percent
    static int TEVRASDK_CALL callback(unsigned, int status, int percent, void* user)
    {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->reports.emplace_back(status, percent);
        return 0;
    }
    std::vector<std::pair<int, int>> waitFor(int status)
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (!reports.empty() && reports.back().first == status)
                    return reports;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard<std::mutex> lock(m);
        return reports;
    }
};

} // namespace

// An upload's states with runs of percents between them: the states all
// arrive, in order; percents only grow, the newest of each run arrives
// before the state that follows it, and a fast run is coalesced.
TEST(SdkDispatcher, PercentsArePacedStatesAreNot)
{
    CCallbackGate gate;
    CDispatcher dispatcher(gate);
    dispatcher.start();
    Received received;
    auto stream = std::make_shared<CReportStream>(gate.issue(&received), &Received::callback, 0);

    dispatcher.report(stream, TEVRASDK_UPG_PACKAGE_SEND_START, 0);
    for (int p = 1; p <= 60; ++p)
        dispatcher.report(stream, TEVRASDK_UPG_PACKAGE_SENDING, p);
    dispatcher.report(stream, TEVRASDK_UPG_UPGRADING, -1); // a state change in the middle
    for (int p = 61; p <= 100; ++p)
        dispatcher.report(stream, TEVRASDK_UPG_PACKAGE_SENDING, p);
    dispatcher.report(stream, TEVRASDK_UPG_PACKAGE_SENT, 100);
    dispatcher.report(stream, TEVRASDK_UPG_DONE, 100);

    auto got = received.waitFor(TEVRASDK_UPG_DONE);
    std::vector<int> states;
    int lastPercent = 0, percents = 0;
    for (auto [status, percent] : got) {
        if (status != TEVRASDK_UPG_PACKAGE_SENDING) {
            states.push_back(status);
            continue;
        }
        ++percents;
        EXPECT_GT(percent, lastPercent);
        lastPercent = percent;
        if (states.back() == TEVRASDK_UPG_PACKAGE_SEND_START) {
            EXPECT_LE(percent, 60);
        }
    }
    const std::vector<int> expect = {TEVRASDK_UPG_PACKAGE_SEND_START, TEVRASDK_UPG_UPGRADING,
                                     TEVRASDK_UPG_PACKAGE_SENT, TEVRASDK_UPG_DONE};
    EXPECT_EQ(states, expect);
    EXPECT_EQ(lastPercent, 100);
    // The newest percent before each state went out before it.
    auto at = [&](int status) {
        return std::find_if(got.begin(), got.end(), [&](auto& r) { return r.first == status; }) - got.begin();
    };
    EXPECT_EQ(got[static_cast<size_t>(at(TEVRASDK_UPG_UPGRADING) - 1)], std::make_pair(TEVRASDK_UPG_PACKAGE_SENDING, 60));
    EXPECT_EQ(got[static_cast<size_t>(at(TEVRASDK_UPG_PACKAGE_SENT) - 1)],
              std::make_pair(TEVRASDK_UPG_PACKAGE_SENDING, 100));
    EXPECT_LT(percents, 20) << "a run of percents reported at once is delivered as a few";
    dispatcher.stop();
}

// Percents still waiting for the pace when the dispatcher stops are
// delivered, not dropped.
TEST(SdkDispatcher, StopDeliversPacedPercents)
{
    CCallbackGate gate;
    CDispatcher dispatcher(gate);
    dispatcher.start();
    Received received;
    auto stream = std::make_shared<CReportStream>(gate.issue(&received), &Received::callback, 0);
    dispatcher.report(stream, TEVRASDK_UPG_PACKAGE_SENDING, 1);
    received.waitFor(TEVRASDK_UPG_PACKAGE_SENDING); // the pace now runs
    dispatcher.report(stream, TEVRASDK_UPG_PACKAGE_SENDING, 2);
    dispatcher.stop();
    std::lock_guard<std::mutex> lock(received.m);
    ASSERT_FALSE(received.reports.empty());
    EXPECT_EQ(received.reports.back(), std::make_pair(TEVRASDK_UPG_PACKAGE_SENDING, 2));
}
