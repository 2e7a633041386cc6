#include "CDlgUpgrade.h"

#include "CDeviceColumns.h"
#include "CDialogWidgets.h"
#include "CLangText.h"
#include "CUiHooks.h"
#include "CUiReceivers.h"
#include "IDeviceSource.h"
#include "ITevraSdk.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int kColumns = 10;
constexpr int kProgressColumn = 8;
constexpr int kStateColumn = 9;
const CDeviceColumns::Column kUpgradeColumns[kColumns] = {
    {"upgrade", "Column0", "序号", 50},     {"upgrade", "Column1", "设备名称", 120},
    {"upgrade", "Column2", "设备类型", 100}, {"upgrade", "Column3", "IP地址", 100},
    {"upgrade", "Column4", "网关", 100},     {"upgrade", "Column5", "MAC地址", 130},
    {"upgrade", "Column6", "设备UUID", 130}, {"upgrade", "Column7", "软件版本", 140},
    {"upgrade", "Column8", "升级进度", 80},  {"upgrade", "Column9", "升级状态", 150},
};
constexpr int kFirstState = 1001;
constexpr int kLastState = 1018;

QString id(int n) { return QString::number(n); }
}  // namespace

CDlgUpgrade::CDlgUpgrade(ITevraSdk& sdk, const CLangText& lang, IDeviceSource& source,
                         QWidget* parent)
    : QDialog(parent), m_sdk(sdk), m_lang(lang)
{
    setObjectName(id(136));
    setWindowTitle(QStringLiteral("设备升级"));
    new CKeySwallower(this);
    m_token = CUiReceivers::instance().add(this);

    m_list = new QTableWidget(0, kColumns, this);
    m_fileLabel = new QLabel(QStringLiteral("升级包:"), this);
    m_path = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("浏览"), this);
    m_upgrade = new QPushButton(QStringLiteral("升级"), this);
    m_accountLabel = new QLabel(QStringLiteral("账      号:"), this);
    m_account = new QLineEdit(this);
    m_passwordLabel = new QLabel(QStringLiteral("密      码:"), this);
    m_password = new QLineEdit(this);

    m_list->setObjectName(id(1053));
    m_fileLabel->setObjectName(id(1102));
    m_path->setObjectName(id(1055));
    m_browse->setObjectName(id(1056));
    m_upgrade->setObjectName(id(1003));
    m_accountLabel->setObjectName(id(1100));
    m_account->setObjectName(id(1031));
    m_passwordLabel->setObjectName(id(1101));
    m_password->setObjectName(id(1032));

    CDeviceColumns::setUpList(m_list);
    m_path->setReadOnly(true);
    m_password->setEchoMode(QLineEdit::Password);
    for (QWidget* w : {static_cast<QWidget*>(m_accountLabel), static_cast<QWidget*>(m_account),
                       static_cast<QWidget*>(m_passwordLabel), static_cast<QWidget*>(m_password)})
        w->hide();
    for (QPushButton* b : {m_browse, m_upgrade})
        b->setAutoDefault(false);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_fileLabel);
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(m_browse);
    fileRow->addWidget(m_upgrade);
    auto* credRow = new QHBoxLayout;
    credRow->addWidget(m_accountLabel);
    credRow->addWidget(m_account);
    credRow->addWidget(m_passwordLabel);
    credRow->addWidget(m_password);
    credRow->addStretch();
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(m_list, 1);
    lay->addLayout(fileRow);
    lay->addLayout(credRow);
    resize(1130, 460);

    connect(m_browse, &QPushButton::clicked, this, &CDlgUpgrade::onBrowse);
    connect(m_upgrade, &QPushButton::clicked, this, &CDlgUpgrade::onUpgrade);

    // Initialisation proper.
    m_account->setText(m_lang.upgradeAccount());
    m_password->setText(m_lang.upgradePassword());
    m_sdk.setCredentials(toAnsi(m_account->text()), toAnsi(m_password->text()));

    if (m_lang.hasLanguageFile()) {
        setWindowTitle(m_lang.text("upgrade", "caption"));
        m_accountLabel->setText(m_lang.text("upgrade", "txtAccount"));
        m_passwordLabel->setText(m_lang.text("upgrade", "txtPassword"));
        m_fileLabel->setText(m_lang.text("upgrade", "txtFirmware"));
        m_browse->setText(m_lang.text("upgrade", "btnBrowse"));
        m_upgrade->setText(m_lang.text("upgrade", "btnUpgrade"));
    }

    CDeviceColumns::createColumns(m_list, m_lang, kUpgradeColumns, kColumns);

    const QString path = m_lang.setting("upgrade", "FilePath");
    if (!path.isEmpty())
        m_path->setText(path);

    source.collectDevices(m_devices);
    m_list->setUpdatesEnabled(false);
    m_list->setRowCount(0);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const TEVRADEVCONTEXT& d = *m_devices[i];
        const QString cells[kColumns] = {
            QString::number(i + 1), d.name(), d.deviceType(), d.ip(), d.gateway(),
            d.mac(), d.uuid(), d.software(), QStringLiteral("0%"), QString(),
        };
        CDeviceColumns::appendRow(m_list, cells, kColumns);
    }
    m_list->setUpdatesEnabled(true);
}

CDlgUpgrade::~CDlgUpgrade()
{
    // Uploads go on; their later reports find no dialog.
    m_sdk.cancelCallbacks(m_token);
    CUiReceivers::instance().remove(m_token);
}

QString CDlgUpgrade::stateText(int status) const
{
    const QString key = QStringLiteral("Upgrade%1").arg(status);
    const bool known = status >= kFirstState && status <= kLastState;
    return m_lang.text("upgrade", key.toLatin1().constData(), known ? status : 0);
}

void CDlgUpgrade::onBrowse()
{
    const QString file = CUiHooks::chooseOpenFile(
        this, QStringLiteral("Upgrade File(*.bin);;All File(*)"), QStringLiteral("bin"));
    if (file.isEmpty())
        return;
    m_path->setText(file);
    if (m_lang.settingsFileExists())
        m_lang.writeSetting("upgrade", "FilePath", file);
}

void CDlgUpgrade::onUpgrade()
{
    const std::string account = toAnsi(m_account->text());
    const std::string password = toAnsi(m_password->text());
    const std::string path = toAnsi(m_path->text());
    if (path.empty()) {
        CUiHooks::messageBox(this, m_lang.text("upgrade", "msgUpgradeFileEmpty", 1102),
                             m_lang.text("upgrade", "msgErrTip", 1103), QMessageBox::Critical,
                             QMessageBox::Ok);
        return;
    }
    m_sdk.setCredentials(account, password);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const UpgradeRequest req = buildUpgradeRequest(*m_devices[i], account, password);
        m_sdk.firmwareUpgrade(req, path, &CDlgUpgrade::onProgress, unsigned(i), m_token);
    }
}

// SDK thread: copy the report and hand it over.
int CDlgUpgrade::onProgress(unsigned index, int status, int percent, void* user)
{
    if (!user)
        return 0;
    CUiReceivers::post(user, [index, status, percent](QObject* receiver) {
        static_cast<CDlgUpgrade*>(receiver)->applyProgress(index, status, percent);
    });
    return 0;
}

void CDlgUpgrade::applyProgress(unsigned index, int status, int percent)
{
    if (index >= unsigned(m_list->rowCount()))
        return;
    const int row = int(index);
    if (percent >= 0)
        CDeviceColumns::setCell(m_list, row, kProgressColumn, QStringLiteral("%1%").arg(percent));
    CDeviceColumns::setCell(m_list, row, kStateColumn, stateText(status));
}

void CDlgUpgrade::closeEvent(QCloseEvent* e)
{
    const auto answer = CUiHooks::messageBox(
        this, m_lang.text("upgrade", "msgExitUpgrade", 1100),
        m_lang.text("upgrade", "msgExitTip", 1101), QMessageBox::Warning,
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}
