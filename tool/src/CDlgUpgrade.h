#pragma once
// Firmware upgrade of the devices checked in the main window: one upload per
// device, progress and state per row as the SDK reports them.

#include "CBatchReport.h"
#include "DeviceRecord.h"

#include <QDialog>
#include <QHash>

#include <memory>
#include <vector>

class CLangText;
class IDeviceSource;
class ITevraSdk;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
struct CProgressInbox;

class CDlgUpgrade : public QDialog {
    Q_OBJECT
public:
    CDlgUpgrade(ITevraSdk& sdk, const CLangText& lang, IDeviceSource& source,
                QWidget* parent = nullptr);
    ~CDlgUpgrade() override;

    // An account or password longer than this does not fit the request.
    static constexpr std::size_t kMaxCredentialBytes = 16;

    enum class Phase { Idle, Running, Done, Failed };

    const std::vector<DevicePtr>& devices() const { return m_devices; }
    Phase phase(int row) const { return m_rows.at(std::size_t(row)).phase; }
    int runningCount() const;
    // Lines of every batch of this dialog, in the order rows ended.
    const std::vector<BatchReportLine>& report() const { return m_report; }
    // The text of a status code: the language file's Upgrade<code>, or the
    // built-in state text; empty for an unknown code.
    QString stateText(int status) const;

public slots:
    void onBrowse();    // 1056
    void onUpgrade();   // 1003: every row that is not uploading already
    void onRetryFailed();  // only the rows the last batch failed
    void onExport();
    // One progress report, on the UI thread; reason says why a failure
    // status failed (TEVRASDK_REASON_*).
    void applyProgress(unsigned index, int status, int percent, int reason = 0, int detail = 0);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    struct Row {
        Phase phase = Phase::Idle;
        bool inBatch = false;
        QString reason;
    };
    static int onProgress(unsigned index, int status, int percent, void* user);
    void takeProgress(unsigned index);
    bool checkCredentials(const std::string& account, const std::string& password);
    void startRows(const std::vector<int>& rows);
    void rowEnded(int row, Phase phase, const QString& reason);
    void logLine(int row, const QString& result, const QString& reason);
    void updateStatus();
    void setRowTip(int row, const QString& tip);

    ITevraSdk& m_sdk;
    const CLangText& m_lang;
    IDeviceSource& m_source;
    void* m_token = nullptr;
    std::shared_ptr<CProgressInbox> m_inbox;
    std::vector<DevicePtr> m_devices;
    std::vector<Row> m_rows;
    QHash<int, QString> m_stateTexts;  // read once: reports may come by the thousand
    QString m_newVersion;              // of the package the last batch sends
    std::vector<BatchReportLine> m_report;
    bool m_startedAny = false;
    bool m_logFailed = false;
    int m_batchDone = 0;
    int m_batchFailed = 0;

    QTableWidget* m_list = nullptr;    // 1053
    QLabel* m_fileLabel = nullptr;     // 1102
    QLineEdit* m_path = nullptr;       // 1055
    QPushButton* m_browse = nullptr;   // 1056
    QPushButton* m_upgrade = nullptr;  // 1003
    QLabel* m_accountLabel = nullptr;  // 1100
    QLineEdit* m_account = nullptr;    // 1031
    QLabel* m_passwordLabel = nullptr; // 1101
    QLineEdit* m_password = nullptr;   // 1032
    QLabel* m_status = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_export = nullptr;
};
