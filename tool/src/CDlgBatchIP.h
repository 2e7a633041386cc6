/*
 * Declares a dialog that carries out address changes on one worker thread. onApply hands a list of
 * Job to runJobs, whose results come back as posted calls to rowStarted, rowDone and applyFinished
 * on the UI thread. The worker reads m_sdk and m_token, which do not change while it runs, and
 * leaves the widgets, counts and report to the UI thread.
 */
#pragma once
// Gives the devices checked in the main window consecutive addresses of one
// /24 network, with gateway .1 of that network.

#include "CBatchReport.h"
#include "DeviceRecord.h"

#include <QDialog>

#include <atomic>
#include <thread>
#include <vector>

class CIpv4Edit;
class CLangText;
class IDeviceSource;
class ITevraSdk;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class CDlgBatchIP : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNetConfigTimeoutMs = 2000;
    static constexpr int kLastHostOctet = 254;

    CDlgBatchIP(ITevraSdk& sdk, const CLangText& lang, IDeviceSource& source,
                QWidget* parent = nullptr);
    ~CDlgBatchIP() override;

    const std::vector<DevicePtr>& devices() const { return m_devices; }
    // True until applyFinished has joined the thread, even if its work is already over.
    bool isApplying() const { return m_worker.joinable(); }
    bool modified() const { return m_modified; }
    // Lines of every apply of this dialog.
    const std::vector<BatchReportLine>& report() const { return m_report; }

public slots:
    void onApply();  // 1127
    void onExport();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // What one SDK call needs, copied so that the worker need not read m_devices.
    struct Job {
        int row;
        DevicePtr device;
        std::string ip;  // empty: past the last host address, no call
        std::string gateway;
    };
    void runJobs(std::vector<Job> jobs);  // worker thread
    void rowStarted(int row);
    void rowDone(int row, bool ok, const QString& ip, int reason, int detail);
    void applyFinished();
    QString notModifiedText() const;

    ITevraSdk& m_sdk;
    const CLangText& m_lang;
    IDeviceSource& m_source;
    void* m_token = nullptr;
    std::vector<DevicePtr> m_devices;
    // 1 once a row has been started; the destructor then asks for a new search.
    int m_modified = 0;
    // Set by a close during an apply and acted on in applyFinished.
    bool m_closePending = false;
    bool m_english = false;
    std::vector<BatchReportLine> m_report;
    int m_done = 0;
    int m_failed = 0;
    std::thread m_worker;
    // Set by the destructor and read by the worker between jobs.
    std::atomic<bool> m_cancel{false};

    QTableWidget* m_list = nullptr;      // 1053
    QLabel* m_startLabel = nullptr;      // 1126
    CIpv4Edit* m_start = nullptr;        // 1125
    QLabel* m_hint = nullptr;            // 1128
    QPushButton* m_apply = nullptr;      // 1127
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_export = nullptr;
};
