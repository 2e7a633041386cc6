#pragma once
// The main window: choose the local address, search, list and sort the
// devices, and open the upgrade and batch IP dialogs for the checked ones.

#include "DeviceRecord.h"
#include "IDeviceSource.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <map>

class CClickLabel;
class CLangText;
class ITevraSdk;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

class CTevraCfgHelperDlg : public QDialog, public IDeviceSource {
    Q_OBJECT
public:
    struct Options {
        // Local addresses offered for searching; empty: the system's adapters.
        std::function<QStringList()> adapters;
        int countdownTickMs = 1000;
        int searchTimeoutMs = 5000;
        QString buildDate;  // empty: this build's
        QString buildTime;
    };

    CTevraCfgHelperDlg(ITevraSdk& sdk, const CLangText& lang, Options options,
                       QWidget* parent = nullptr);
    ~CTevraCfgHelperDlg() override;

    // IDeviceSource
    void collectDevices(std::vector<DevicePtr>& out) const override;
    QString chosenAdapterText() const override { return m_chosenAdapter; }
    void requestSearch() override;
    void batchFinished(int done, int failed) override;

    // Row index -> entry, following the rows through every sort.
    const std::map<int, DevicePtr>& deviceMap() const { return m_devices; }
    int sortDirection() const { return m_sortDirection; }
    QTableWidget* deviceList() const { return m_list; }

    static QIcon mainIcon();

public slots:
    void onSearch();          // 1002
    void onCheckAll();        // 1004
    void onBatchIp();         // 1005
    void onUpgrade();         // 1003
    void onLabelClicked();    // 1099
    void onHeaderClicked(int column);
    void showAbout();

    // A device report handed over from the SDK thread.
    void addDevice(DevicePtr device);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void buildControls();
    void applyLanguage();
    void createColumns();
    void onCountdown();
    void openWebPage(int row);
    void countChecked();  // counts the checked rows, then updateStatus
    void updateStatus();
    void fitToColumns();
    static int onFound(const DeviceSearchRecord* record, void* user);

    ITevraSdk& m_sdk;
    const CLangText& m_lang;
    Options m_options;
    void* m_token = nullptr;  // SDK user value of this window

    CClickLabel* m_nicLabel = nullptr;   // 1099
    QComboBox* m_adapters = nullptr;     // 1001
    QLabel* m_build = nullptr;           // 1118
    QComboBox* m_modes = nullptr;        // 1119
    QPushButton* m_search = nullptr;     // 1002
    QPushButton* m_all = nullptr;        // 1004
    QPushButton* m_batchIp = nullptr;    // 1005
    QPushButton* m_upgrade = nullptr;    // 1003
    QTableWidget* m_list = nullptr;      // 1000
    QTimer* m_timer = nullptr;           // 256
    QLabel* m_status = nullptr;

    QString m_chosenAdapter;
    std::map<int, DevicePtr> m_devices;
    int m_sortDirection = 0;
    int m_countdown = 0;
    int m_selectAll = 1;
    int m_checked = 0;         // checked rows, counted when a check box changes
    bool m_bulkCheck = false;  // check-all under way: count once at its end
    bool m_statusQueued = false;  // a status update waits for the reports in the queue
    unsigned m_labelClicks = 0;
    QString m_lastBatch;  // "N done, M failed" of the last batch
};
