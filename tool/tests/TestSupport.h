/*
 * Lets dialogs be tested without devices, a network or a user. Record bytes are built from a
 * RecordSpec and reach the code under test either through the fake SDK's search callback or as
 * entries of the stub device source. The fake keeps what it is called with and answers from fields
 * the test sets, with locks where a call may come from another thread. Message boxes are answered
 * through a hook while their recorder lives, and the text helpers collect what a window displays.
 */
#pragma once
// Shared pieces of the tool's tests: a scriptable SDK, device records, a
// settings folder, and a recorder that answers message boxes.

#include "CLangText.h"
#include "CUiHooks.h"
#include "ITevraSdk.h"

#include <QDir>
#include <QSemaphore>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The pointers are borrowed: each string must live until makeRecord has copied it. A null pointer
// is not allowed, since its length is taken with strlen.
struct RecordSpec {
    const char* ip = "192.168.1.10";
    const char* name = "cam";
    std::uint32_t uptime = 0;
    std::uint32_t freeMemory = 0;
    const char* hardware = "IPC-A1";
    const char* type = "TYPE";
    const char* mac = "aa:bb:cc:dd:ee:ff";
    const char* uuid = "uuid";
    const char* gateway = "192.168.1.1";
    const char* software = "V1.0";
    std::uint32_t port = 37811;
};

// Starts from 492 zero bytes, so fields the spec does not cover, and the rest of each shorter
// text, read as zero.
inline std::vector<std::uint8_t> makeRecord(const RecordSpec& s)
{
    std::vector<std::uint8_t> r(kDeviceRecordSize, 0);
    auto text = [&](std::size_t off, std::size_t width, const char* t) {
        std::memcpy(r.data() + off, t, std::min(width, std::strlen(t)));
    };
    // Writes the lowest byte first whatever the host's byte order: 37811 is 0x93B3 and is stored
    // as B3 93 00 00.
    auto u32 = [&](std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[off + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    u32(4, s.port);
    text(12, 16, s.ip);
    text(28, 16, s.gateway);
    text(60, 24, s.mac);
    text(116, 110, s.type);
    text(226, 66, s.name);
    text(292, 32, s.hardware);
    text(324, 92, s.software);
    text(416, 32, s.uuid);
    u32(448, s.uptime);
    u32(452, s.freeMemory);
    return r;
}

class FakeTevraSdk : public ITevraSdk {
public:
    // One recorded upload call. The request is copied because the caller's block need not outlive
    // the call; callback, index and user value are kept so that report can call back later.
    struct Upload {
        std::vector<std::uint8_t> request;
        std::string path;
        ProgressFn progress;
        unsigned index;
        void* user;
    };
    // One recorded configuration call. device is a plain pointer for comparing identity and does
    // not keep the entry alive.
    struct Config {
        TEVRADEVCONTEXT* device;
        int command;
        std::vector<std::uint8_t> request;
        int timeoutMs;
    };

    // Destroying a std::thread that is still joinable ends the program, so the search threads are
    // joined first.
    ~FakeTevraSdk() override { joinAll(); }

    int init() override { ++inits; return 0; }
    int setLocalNicAddr(const std::string& ip) override { localIps.push_back(ip); return 0; }
    int setCredentials(const std::string& a, const std::string& p) override
    {
        account = a;
        password = p;
        ++credentialCalls;
        return 0;
    }
    int searchDevices(SearchVariant v, FoundFn found, void* user, int) override
    {
        variants.push_back(v);
        lastFound = found;
        lastUser = user;
        // The thread gets its own copy, so a test may change records while a search is still
        // reporting.
        auto recs = records;
        std::lock_guard<std::mutex> lock(m_threadsLock);
        // Reports come from another thread, as the SDK's do.
        m_threads.emplace_back([recs, found, user] {
            // The record passed here dies with the thread's copy, so the receiver has to copy the
            // bytes before it returns.
            for (const auto& r : recs)
                found(reinterpret_cast<const DeviceSearchRecord*>(r.data()), user);
        });
        return 0;
    }
    // Only records the call and never runs the callback itself; progress comes when the test
    // passes the stored Upload to report.
    int firmwareUpgrade(const UpgradeRequest& req, const std::string& path, ProgressFn fn,
                        unsigned index, void* user) override
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&req);
        uploads.push_back({std::vector<std::uint8_t>(p, p + sizeof req), path, fn, index, user});
        return upgradeResult;
    }
    int advDeviceConfig(TEVRADEVCONTEXT* device, int command, const void* in, int inSize,
                        int timeoutMs) override
    {
        const auto* p = static_cast<const std::uint8_t*>(in);
        {
            // The lock ends before the waits below, so configSnapshot can show a call that is
            // still blocking.
            std::lock_guard<std::mutex> lock(m_configLock);
            configs.push_back({device, command, std::vector<std::uint8_t>(p, p + inSize), timeoutMs});
        }
        if (configDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(configDelayMs));
        if (configGated)
            configGate.acquire();  // blocks like a device that has not answered yet
        // The call number counts from 0 over the fake's whole life, not per batch. It is taken
        // from the list after the waits, so it names this call only while calls come one at a
        // time.
        return configResult ? configResult(int(configs.size()) - 1) : 0;
    }
    void cancelCallbacks(void* user) override { cancelled.push_back(user); }
    void upgradeFailure(unsigned index, int& reason, int& detail) override
    {
        std::lock_guard<std::mutex> lock(m_failureLock);
        const auto it = upgradeReasons.find(index);
        reason = it == upgradeReasons.end() ? 0 : it->second.first;
        detail = it == upgradeReasons.end() ? 0 : it->second.second;
    }
    // One pair answers for each failed call, whichever thread asks; it is atomic because the test
    // sets it from its own thread.
    void configFailure(int& reason, int& detail) override
    {
        reason = configReason;
        detail = configDetail;
    }
    // Set the reason before calling report, because the receiver may ask for it from inside the
    // callback.
    void setUpgradeReason(unsigned index, int reason, int detail)
    {
        std::lock_guard<std::mutex> lock(m_failureLock);
        upgradeReasons[index] = {reason, detail};
    }

    // Sends one progress report from another thread, as the SDK would.
    void report(const Upload& u, int status, int percent)
    {
        // Joining at once means the callback has returned when report does. Anything it posted to
        // the UI thread still needs the event loop to run, and a callback that waits for the
        // calling thread would deadlock.
        std::thread([u, status, percent] { u.progress(u.index, status, percent, u.user); }).join();
    }
    void joinAll()
    {
        // The lock is held while joining, so a found callback must not start another search: it
        // would wait for the lock while this waits for its thread. Clearing the list allows
        // repeated calls.
        std::lock_guard<std::mutex> lock(m_threadsLock);
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }
    std::vector<Config> configSnapshot()
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        return configs;
    }

    std::vector<std::vector<std::uint8_t>> records;  // answered on each search
    std::vector<SearchVariant> variants;
    std::vector<std::string> localIps;
    std::string account, password;
    int inits = 0;
    int credentialCalls = 0;
    FoundFn lastFound = nullptr;
    void* lastUser = nullptr;
    std::vector<Upload> uploads;
    std::vector<Config> configs;
    std::function<int(int)> configResult;  // by call number; none: success
    int configDelayMs = 0;
    std::atomic<bool> configGated{false};
    QSemaphore configGate;  // one release lets one gated call return
    std::vector<void*> cancelled;
    int upgradeResult = 0;
    std::map<unsigned, std::pair<int, int>> upgradeReasons;  // index -> reason, detail
    std::atomic<int> configReason{0};
    std::atomic<int> configDetail{0};

private:
    std::mutex m_failureLock;
    std::mutex m_threadsLock;
    std::mutex m_configLock;
    std::vector<std::thread> m_threads;
};

// A folder standing for the executable's: TevraCfgHelper.ini and language
// files go there.
class SettingsDir {
public:
    SettingsDir() : m_lang(exePath()) {}
    QString exePath() const { return m_dir.path() + QStringLiteral("/TevraCfgHelper"); }
    const CLangText& lang() const { return m_lang; }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    void writeSettings(const QByteArray& text) const { writeFile(QStringLiteral("TevraCfgHelper.ini"), text); }
    // Replaces the whole settings file, so text from an earlier writeSettings is lost.
    void useLanguage(const QByteArray& langText) const
    {
        writeFile(QStringLiteral("lang.ini"), langText);
        writeSettings("[LangContext]\nlanguage=lang.ini\n");
    }

private:
    // Must be declared before m_lang: members are initialised in this order, and m_lang is built
    // from a path inside this folder.
    QTemporaryDir m_dir;
    CLangText m_lang;
};

// Every text a window shows: title, labels, buttons, edits, list headers,
// cells, tooltips and actions.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
// findChildren searches all levels but leaves out the window itself, so it is appended. Hidden
// widgets are included too, and a text used twice appears twice.
inline QStringList shownTexts(QWidget* window)
{
    QStringList out{window->windowTitle()};
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets << window;
    for (QWidget* w : widgets) {
        out << w->toolTip();
        for (QAction* a : w->actions())
            out << a->text();
        if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            out << b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            out << e->text() << e->placeholderText();
        else if (auto* t = qobject_cast<QTableWidget*>(w)) {
            for (int c = 0; c < t->columnCount(); ++c)
                if (t->horizontalHeaderItem(c))
                    out << t->horizontalHeaderItem(c)->text();
            // item returns null for a cell that was never filled, hence the test.
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c)
                    if (QTableWidgetItem* it = t->item(r, c))
                        out << it->text() << it->toolTip();
        }
    }
    // An empty QString compares equal to a null one, so this removes both kinds.
    out.removeAll(QString());
    return out;
}

// The texts among these holding a Chinese character.
inline QStringList withChinese(const QStringList& texts)
{
    QStringList out;
    // The first range also takes in CJK punctuation such as "。" (U+3002) and the second the
    // full-width forms such as "，" (U+FF0C), so a leftover punctuation mark is enough. The break
    // adds each text once.
    for (const QString& t : texts)
        for (const QChar c : t)
            if ((c.unicode() >= 0x2E80 && c.unicode() <= 0x9FFF) ||
                (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF)) {
                out << t;
                break;
            }
    return out;
}

// Answers every message box with the next queued answer (default: Yes/OK)
// and keeps what was shown.
class MessageBoxRecorder {
public:
    MessageBoxRecorder()
    {
        // The hook captures this, so the recorder must stay where it was built, and the destructor
        // installs an empty hook before the object is gone.
        CUiHooks::setMessageBoxHook([this](const CUiHooks::MessageBoxCall& c) {
            shown.push_back(c);
            if (!answers.empty()) {
                const auto a = answers.front();
                answers.erase(answers.begin());
                return a;
            }
            return (c.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    ~MessageBoxRecorder() { CUiHooks::setMessageBoxHook({}); }
    std::vector<CUiHooks::MessageBoxCall> shown;
    std::vector<QMessageBox::StandardButton> answers;
};

#include "IDeviceSource.h"

// Stands in for the main window behind the upgrade and batch IP dialogs.
class StubSource : public IDeviceSource {
public:
    // Assigning replaces the old content, as the interface asks, and treats each device as
    // checked. The pointers are shared, so tests can compare entry addresses with those the SDK
    // call received.
    void collectDevices(std::vector<DevicePtr>& out) const override { out = devices; }
    QString chosenAdapterText() const override { return adapter; }
    void requestSearch() override { ++searchRequests; }
    void batchFinished(int done, int failed) override { batches.push_back({done, failed}); }

    // The temporary record lives until the end of the statement, which is enough because an entry
    // consists of its own byte array.
    void add(const RecordSpec& s) { devices.push_back(std::make_shared<TEVRADEVCONTEXT>(makeRecord(s).data())); }

    std::vector<DevicePtr> devices;
    QString adapter;
    int searchRequests = 0;
    std::vector<std::pair<int, int>> batches;
};
