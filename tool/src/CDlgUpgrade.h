#pragma once
// Firmware upgrade of the devices checked in the main window: one upload per
// device, progress and state per row as the SDK reports them.

#include "DeviceRecord.h"

#include <QDialog>

#include <vector>

class CLangText;
class IDeviceSource;
class ITevraSdk;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class CDlgUpgrade : public QDialog {
    Q_OBJECT
public:
    CDlgUpgrade(ITevraSdk& sdk, const CLangText& lang, IDeviceSource& source,
                QWidget* parent = nullptr);
    ~CDlgUpgrade() override;

    const std::vector<DevicePtr>& devices() const { return m_devices; }
    // The text of a status code: the language file's Upgrade<code>, or the
    // built-in state text; empty for an unknown code.
    QString stateText(int status) const;

public slots:
    void onBrowse();    // 1056
    void onUpgrade();   // 1003
    // One progress report, on the UI thread.
    void applyProgress(unsigned index, int status, int percent);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    static int onProgress(unsigned index, int status, int percent, void* user);

    ITevraSdk& m_sdk;
    const CLangText& m_lang;
    void* m_token = nullptr;
    std::vector<DevicePtr> m_devices;

    QTableWidget* m_list = nullptr;    // 1053
    QLabel* m_fileLabel = nullptr;     // 1102
    QLineEdit* m_path = nullptr;       // 1055
    QPushButton* m_browse = nullptr;   // 1056
    QPushButton* m_upgrade = nullptr;  // 1003
    QLabel* m_accountLabel = nullptr;  // 1100
    QLineEdit* m_account = nullptr;    // 1031
    QLabel* m_passwordLabel = nullptr; // 1101
    QLineEdit* m_password = nullptr;   // 1032
};
