// 1,000 devices answer one search: how long the UI thread spends appending
// their rows and sorting them by each column, against a bare table of the
// same size measured in the same run (ratio = ours / bare).
// Reference and why it is fair: a bare QTableWidget filled with the same
// texts is the least a Qt list of these rows costs; the goal is absolute
// (each under 100 ms, what an operator notices), the ratios are information.
#include "BenchResult.h"
#include "CLangText.h"
#include "CTevraCfgHelperDlg.h"
#include "CUiReceivers.h"
#include "ITevraSdk.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// The append loop in main runs until the list holds this many rows, and record() gives each index
// below it a different MAC text and UUID text.
constexpr int kDevices = 1000;
// An odd count lets median() pick a true middle value: with 9 rounds it takes index 4 of the
// sorted times.
constexpr int kRounds = 9;

// Counts only the CPU time of the calling thread, so sleeping and work done on other threads stay
// out of the figures. A reading of 1 s and 250,000,000 ns gives 1250 ms.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Takes the vector by value so that sorting leaves the caller's order alone. The input must not be
// empty; an even count would give the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Builds one raw device record at fixed byte offsets. The buffer starts zeroed and the texts are
// copied without a terminator, so the zero bytes after each one end it. The content depends on the
// index alone, which gives both tables the same texts in every round.
std::vector<std::uint8_t> record(int i)
{
    std::vector<std::uint8_t> r(kDeviceRecordSize, 0);
    auto text = [&](std::size_t off, const std::string& t) { std::memcpy(r.data() + off, t.data(), t.size()); };
    // The product wraps modulo 2^32, and because the multiplier is odd, different indexes give
    // different values. It scatters the texts so that the rows do not arrive already sorted. Index
    // 1 gives 2654435761, whose top two bytes are 158 and 55, so its first address is 10.158.55.3.
    const unsigned h = unsigned(i) * 2654435761u;
    text(12, "10." + std::to_string(h >> 24 & 255) + "." + std::to_string(h >> 16 & 255) + "." + std::to_string(i % 250 + 2));
    text(28, "10.0.0.1");
    text(60, "02:00:00:00:" + std::to_string(i / 100) + ":" + std::to_string(i % 100));
    text(226, (h & 1 ? "Cam-" : "cam-") + std::to_string(h % 9973));
    text(292, "IPC-B" + std::to_string(h % 7));
    text(324, "V3.2." + std::to_string(h % 13));
    text(416, "UUID" + std::to_string(h));
    const std::uint32_t up = h % 400000, mem = h % (64u << 20);
    std::memcpy(r.data() + 448, &up, 4);
    std::memcpy(r.data() + 452, &mem, 4);
    return r;
}

// Holds the found-device callback; reports arrive from another thread, as
// the SDK's do.
class BenchSdk : public ITevraSdk {
public:
    int init() override { return 0; }
    int setLocalNicAddr(const std::string&) override { return 0; }
    int setCredentials(const std::string&, const std::string&) override { return 0; }
    // Only stores the callback and its context pointer and reports no device itself; main plays
    // the part of the search later by calling found.
    int searchDevices(SearchVariant, FoundFn f, void* u, int) override { found = f; user = u; return 0; }
    int firmwareUpgrade(const UpgradeRequest&, const std::string&, ProgressFn, unsigned, void*) override { return 0; }
    int advDeviceConfig(TEVRADEVCONTEXT*, int, const void*, int, int) override { return 0; }
    void cancelCallbacks(void*) override {}
    void upgradeFailure(unsigned, int& reason, int& detail) override { reason = detail = 0; }
    void configFailure(int& reason, int& detail) override { reason = detail = 0; }
    FoundFn found = nullptr;
    void* user = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the user is kept. The default has to be in the environment before
    // QApplication is constructed, since the platform is picked there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CUiReceivers::instance();
    QTemporaryDir dir;
    const CLangText lang(dir.path() + "/TevraCfgHelper");
    std::vector<std::vector<std::uint8_t>> records;
    for (int i = 0; i < kDevices; ++i)
        records.push_back(record(i));

    std::vector<double> oursAppend, bareAppend, oursSort, bareSort;
    double worstSort = 0;
    // Each round builds a new window and a new bare table, so no append starts from a list that is
    // already filled.
    for (int round = 0; round < kRounds; ++round) {
        // Ours: the main window, fed through the SDK callback path.
        BenchSdk sdk;
        CTevraCfgHelperDlg::Options o;
        o.adapters = [] { return QStringList{"127.0.0.1"}; };
        // One hour, far longer than a round, to keep countdown ticks out of the timed stretches.
        o.countdownTickMs = 3600 * 1000;
        CTevraCfgHelperDlg dlg(sdk, lang, o);
        dlg.show();
        // Handles the first show before the clock starts. The search must have been started by
        // now, because the thread below calls sdk.found without checking it.
        app.processEvents();
        std::thread sdkThread([&] {
            for (const auto& r : records)
                sdk.found(reinterpret_cast<const DeviceSearchRecord*>(r.data()), sdk.user);
        });
        // Joining before t0 is read means every callback has returned, so what is timed is the UI
        // thread's share. The UI thread handles no events while it waits here, so a callback must
        // not wait for it.
        sdkThread.join();
        double t0 = threadCpuMs();
        // One pass may handle only part of the queued work, so this repeats until each record has
        // its row.
        while (dlg.deviceList()->rowCount() < kDevices)
            app.processEvents();
        app.processEvents();  // layout and paint of the filled list
        oursAppend.push_back(threadCpuMs() - t0);
        std::vector<double> sorts;
        // Column 0 is left out: in the bare table it is just the running row number.
        for (int c = 1; c < 10; ++c) {
            t0 = threadCpuMs();
            dlg.onHeaderClicked(c);
            // Charges the repaint to the sort that caused it.
            app.processEvents();
            sorts.push_back(threadCpuMs() - t0);
        }
        oursSort.push_back(median(sorts));
        // Keeps the slowest single sort of all rounds, not a median, so one slow column in one
        // round is enough to miss the goal.
        worstSort = std::max(worstSort, *std::max_element(sorts.begin(), sorts.end()));

        // Bare: the same texts straight into a table, and its own text sort.
        QTableWidget bare(0, 10);
        bare.resize(1190, 600);
        bare.show();
        app.processEvents();
        t0 = threadCpuMs();
        for (int i = 0; i < kDevices; ++i) {
            // Reading the record and formatting its texts happen inside the timed part, so the
            // bare side pays for them as well.
            const TEVRADEVCONTEXT d(records[std::size_t(i)].data());
            bare.insertRow(i);
            const QString cells[10] = {QString::number(i + 1), d.name(), d.ip(), d.uuid(),
                                       uptimeText(d.uptime()), d.gateway(), d.mac(), d.software(),
                                       d.hardware(), freeMemoryText(d.freeMemory())};
            for (int c = 0; c < 10; ++c)
                bare.setItem(i, c, new QTableWidgetItem(cells[c]));
        }
        app.processEvents();
        bareAppend.push_back(threadCpuMs() - t0);
        std::vector<double> bareSorts;
        for (int c = 1; c < 10; ++c) {
            t0 = threadCpuMs();
            // Odd columns sort ascending and even ones descending. The items hold plain text, so
            // numbers are compared as text here.
            bare.sortItems(c, c % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
            app.processEvents();
            bareSorts.push_back(threadCpuMs() - t0);
        }
        bareSort.push_back(median(bareSorts));
    }

    const double a = median(oursAppend), ab = median(bareAppend);
    const double s = median(oursSort), sb = median(bareSort);
    std::printf("bench_tool_rows: %d devices in one search, UI-thread CPU time, medians of %d rounds\n",
                kDevices, kRounds);
    std::printf("  append rows : %7.2f ms  (bare table %7.2f ms)  ratio %.2f\n", a, ab, a / ab);
    std::printf("  one sort    : %7.2f ms  (bare table %7.2f ms)  ratio %.2f  (slowest column %.2f ms)\n",
                s, sb, s / sb, worstSort);
    // The append is judged by its median, the sorts by their worst case.
    std::printf("  goal        : append and each sort under 100 ms: %s\n",
                a < 100 && worstSort < 100 ? "met" : "NOT met");
    char figure[96];
    std::snprintf(figure, sizeof figure, "append %.1f ms, slowest sort %.1f ms", a, worstSort);
    benchresult::line("bench_tool_rows", figure, "bare QTableWidget", a / ab, "each < 100 ms",
                      benchresult::verdict(a < 100 && worstSort < 100));
    // A missed goal does not change the exit code; it shows only in the printed lines and the
    // verdict.
    return 0;
}
