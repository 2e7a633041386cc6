/*
 * Uploads one firmware file to the collected devices and follows each row to its end. onUpgrade
 * and onRetryFailed choose rows, and startRows hands them to the SDK with the row index and
 * m_token as callback data. Reports arrive on an SDK thread in onProgress, wait in the
 * CProgressInbox found by that token, and are picked up on the UI thread by takeProgress and
 * applyProgress. rowEnded marks a row done or failed, counts it and logs it. The row index ties
 * m_list, m_devices and m_rows together, so the three must keep the same order.
 */
#include "CDlgUpgrade.h"

#include "CDeviceColumns.h"
#include "CDialogWidgets.h"
#include "CLangText.h"
#include "CUiHooks.h"
#include "CUiReceivers.h"
#include "IDeviceSource.h"
#include "ITevraSdk.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <map>
#include <mutex>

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
// The constructor looks up the texts of the codes in this range once and caches them; stateText
// treats codes outside it as unknown.
constexpr int kFirstState = 1001;
constexpr int kLastState = 1018;

QString id(int n) { return QString::number(n); }

bool isFailure(int status)
{
    // These codes end a row as failed. TEVRASDK_UPG_DONE ends it as done, and any other code is an
    // interim state that leaves the row running.
    switch (status) {
    case TEVRASDK_UPG_REQUEST_SEND_FAILED:
    case TEVRASDK_UPG_REQUEST_FAILED:
    case TEVRASDK_UPG_PACKAGE_REQ_SEND_FAILED:
    case TEVRASDK_UPG_PACKAGE_REQ_RECV_FAILED:
    case TEVRASDK_UPG_OPEN_FILE_FAILED:
    case TEVRASDK_UPG_READ_FILE_FAILED:
    case TEVRASDK_UPG_PACKAGE_SEND_FAILED:
    case TEVRASDK_UPG_DEVICE_UNPACK_ERROR:
    case TEVRASDK_UPG_CONNECT_FAILED: return true;
    default: return false;
    }
}
}  // namespace

// Reports of one dialog waiting for the UI thread. A row holds at most one
// report and one queued hand-over: a device that repeats its status as fast
// as it can costs a map entry, not a growing event queue, and the UI shows
// only the newest state and percent of each row.
struct CProgressInbox {
    struct Report {
        int status;
        int percent;
        int reason;
        int detail;
    };
    // Lets onProgress ask for a failure's reason without touching the dialog, which may be going
    // away.
    ITevraSdk* sdk;
    // Guards pending, which the SDK thread fills and the UI thread empties.
    std::mutex lock;
    // Keyed by row index; while an entry exists, no further hand-over is queued for its row.
    std::map<unsigned, Report> pending;
};

namespace {
// Guards the map alone; each inbox has its own lock for its reports.
std::mutex g_inboxLock;
std::map<void*, std::shared_ptr<CProgressInbox>> g_inboxes;  // by SDK user value

std::shared_ptr<CProgressInbox> inboxOf(void* token)
{
    // The shared pointer is copied under the lock, so the inbox lives on for a callback in
    // progress even when the destructor erases the entry meanwhile.
    std::lock_guard<std::mutex> lock(g_inboxLock);
    const auto it = g_inboxes.find(token);
    return it == g_inboxes.end() ? nullptr : it->second;
}
}  // namespace

CDlgUpgrade::CDlgUpgrade(ITevraSdk& sdk, const CLangText& lang, IDeviceSource& source,
                         QWidget* parent)
    : QDialog(parent), m_sdk(sdk), m_lang(lang), m_source(source)
{
    setObjectName(id(136));
    setWindowTitle(QStringLiteral("设备升级"));
    new CKeySwallower(this);
    m_token = CUiReceivers::instance().add(this);
    // The inbox is registered before an upload can start, under the token that startRows passes to
    // the SDK as user value.
    m_inbox = std::make_shared<CProgressInbox>();
    m_inbox->sdk = &m_sdk;
    {
        std::lock_guard<std::mutex> lock(g_inboxLock);
        g_inboxes[m_token] = m_inbox;
    }

    m_list = new QTableWidget(0, kColumns, this);
    m_fileLabel = new QLabel(QStringLiteral("升级包:"), this);
    m_path = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("浏览"), this);
    m_upgrade = new QPushButton(QStringLiteral("升级"), this);
    m_accountLabel = new QLabel(QStringLiteral("账      号:"), this);
    m_account = new QLineEdit(this);
    m_passwordLabel = new QLabel(QStringLiteral("密      码:"), this);
    m_password = new QLineEdit(this);
    m_status = new QLabel(this);
    m_retry = new QPushButton(m_lang.uiText(UiText::RetryFailed), this);
    m_export = new QPushButton(m_lang.uiText(UiText::ExportReport), this);

    m_list->setObjectName(id(1053));
    m_fileLabel->setObjectName(id(1102));
    m_path->setObjectName(id(1055));
    m_browse->setObjectName(id(1056));
    m_upgrade->setObjectName(id(1003));
    m_accountLabel->setObjectName(id(1100));
    m_account->setObjectName(id(1031));
    m_passwordLabel->setObjectName(id(1101));
    m_password->setObjectName(id(1032));
    m_status->setObjectName(QStringLiteral("upgradeStatus"));
    m_retry->setObjectName(QStringLiteral("retryFailed"));
    m_export->setObjectName(QStringLiteral("exportReport"));
    m_export->setToolTip(m_lang.uiText(UiText::ReportLogged).arg(m_lang.reportLogPath()));
    m_status->setTextFormat(Qt::PlainText);
    m_retry->setEnabled(false);
    m_export->setEnabled(false);

    CDeviceColumns::setUpList(m_list);
    m_path->setReadOnly(true);
    m_password->setEchoMode(QLineEdit::Password);
    // The account and password fields are hidden here but still in use: they hold the configured
    // values, which onUpgrade and startRows read back.
    for (QWidget* w : {static_cast<QWidget*>(m_accountLabel), static_cast<QWidget*>(m_account),
                       static_cast<QWidget*>(m_passwordLabel), static_cast<QWidget*>(m_password)})
        w->hide();
    for (QPushButton* b : {m_browse, m_upgrade, m_retry, m_export})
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
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(m_retry);
    statusRow->addWidget(m_export);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(m_list, 1);
    lay->addLayout(fileRow);
    lay->addLayout(credRow);
    lay->addLayout(statusRow);
    resize(1130, 460);

    connect(m_browse, &QPushButton::clicked, this, &CDlgUpgrade::onBrowse);
    connect(m_upgrade, &QPushButton::clicked, this, &CDlgUpgrade::onUpgrade);
    connect(m_retry, &QPushButton::clicked, this, &CDlgUpgrade::onRetryFailed);
    connect(m_export, &QPushButton::clicked, this, &CDlgUpgrade::onExport);
    // A credential that cannot travel is refused where it is typed.
    for (QLineEdit* e : {m_account, m_password}) {
        // textEdited fires for typing and not for setText, so putting the cut text back does not
        // call this again.
        connect(e, &QLineEdit::textEdited, this, [this, e](const QString& text) {
            if (toAnsi(text).size() <= kMaxCredentialBytes)
                return;
            QString cut = text;
            // Length is measured in encoded bytes, where one character may take several, so
            // characters are dropped one by one until the rest fits.
            while (toAnsi(cut).size() > kMaxCredentialBytes)
                cut.chop(1);
            e->setText(cut);
            // The other credential is passed as empty, so the message names the field being
            // edited.
            checkCredentials(e == m_account ? toAnsi(text) : std::string(),
                             e == m_password ? toAnsi(text) : std::string());
        });
    }

    // Initialisation proper.
    m_account->setText(m_lang.upgradeAccount());
    m_password->setText(m_lang.upgradePassword());
    // Filling the fields by setText skips the typing check above; a configured value that is too
    // long is refused when an upgrade is started.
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
    // Filled before the rows are made: fitColumns below measures these texts, and applyProgress
    // reads them on each report.
    for (int code = kFirstState; code <= kLastState; ++code)
        m_stateTexts.insert(code, stateText(code));

    const QString path = m_lang.setting("upgrade", "FilePath");
    if (!path.isEmpty())
        m_path->setText(path);

    source.collectDevices(m_devices);
    m_list->setUpdatesEnabled(false);
    m_list->setRowCount(0);
    // Row i shows m_devices[i], and i is also the index the SDK sends back with each report.
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const TEVRADEVCONTEXT& d = *m_devices[i];
        const QString cells[kColumns] = {
            QString::number(i + 1), d.name(), d.deviceType(), d.ip(), d.gateway(),
            d.mac(), d.uuid(), d.software(), QStringLiteral("0%"), QString(),
        };
        CDeviceColumns::appendRow(m_list, cells, kColumns);
    }
    m_rows.assign(m_devices.size(), Row{});
    // Every cached state text is measured now, so the column need not grow while uploads run.
    CDeviceColumns::fitColumns(m_list, QStringList(m_stateTexts.values()), kStateColumn);
    CDeviceColumns::growToColumns(this, m_list);
    m_list->setUpdatesEnabled(true);
    updateStatus();
}

CDlgUpgrade::~CDlgUpgrade()
{
    // Uploads go on; their later reports find no dialog.
    m_sdk.cancelCallbacks(m_token);
    {
        // Callbacks are cancelled first, then the inbox is withdrawn and last the receiver, which
        // closes the path from the SDK to this object step by step. The logging below can still
        // read m_list, as child widgets are deleted later by the base class destructor.
        std::lock_guard<std::mutex> lock(g_inboxLock);
        g_inboxes.erase(m_token);
    }
    CUiReceivers::instance().remove(m_token);
    // The record says which devices were left uploading when the window went.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].phase == Phase::Running)
            logLine(int(i), m_lang.uiText(UiText::ResultUnknown),
                    m_lang.uiText(UiText::ReasonWindowClosed));
    // The main list shows the new versions once the devices answer again.
    if (m_startedAny)
        m_source.requestSearch();
}

int CDlgUpgrade::runningCount() const
{
    int n = 0;
    // Each comparison adds 0 or 1. A result of 0 is what allows a retry and lets the next start
    // count as a new batch.
    for (const Row& r : m_rows)
        n += r.phase == Phase::Running;
    return n;
}

QString CDlgUpgrade::stateText(int status) const
{
    // Status 1005 looks up Upgrade1005 and passes 1005 as the third argument; a code outside the
    // known range passes 0.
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
    // The choice is stored only where a settings file already exists; otherwise just the field
    // holds it.
    if (m_lang.settingsFileExists())
        m_lang.writeSetting("upgrade", "FilePath", file);
}

bool CDlgUpgrade::checkCredentials(const std::string& account, const std::string& password)
{
    // msg stays 0 while both sizes are within the limit, and a size equal to it passes. With both
    // too long, only the account is reported.
    int msg = 0;
    if (account.size() > kMaxCredentialBytes)
        msg = UiText::AccountTooLong;
    else if (password.size() > kMaxCredentialBytes)
        msg = UiText::PasswordTooLong;
    if (!msg)
        return true;
    CUiHooks::messageBox(this, m_lang.uiText(msg), m_lang.text("upgrade", "msgErrTip", 1103),
                         QMessageBox::Critical, QMessageBox::Ok);
    return false;
}

void CDlgUpgrade::onUpgrade()
{
    const std::string account = toAnsi(m_account->text());
    const std::string password = toAnsi(m_password->text());
    const std::string path = toAnsi(m_path->text());
    // These checks come before any row is touched, so a refused start leaves states and counts as
    // they were.
    if (path.empty()) {
        CUiHooks::messageBox(this, m_lang.text("upgrade", "msgUpgradeFileEmpty", 1102),
                             m_lang.text("upgrade", "msgErrTip", 1103), QMessageBox::Critical,
                             QMessageBox::Ok);
        return;
    }
    if (m_devices.empty()) {
        CUiHooks::messageBox(this, m_lang.uiText(UiText::NoDeviceChecked),
                             m_lang.text("upgrade", "msgErrTip", 1103), QMessageBox::Warning,
                             QMessageBox::Ok);
        return;
    }
    // Cut to 16 bytes, a longer password would fail on every device alike.
    if (!checkCredentials(account, password))
        return;
    // A row still uploading is not sent its package a second time.
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].phase != Phase::Running)
            rows.push_back(int(i));
    startRows(rows);
}

void CDlgUpgrade::onRetryFailed()
{
    // A retry waits until no upload is running; updateStatus disables the button by the same rule.
    if (runningCount() > 0)
        return;
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].inBatch && m_rows[i].phase == Phase::Failed)
            rows.push_back(int(i));
    if (rows.empty())
        return;
    const std::string account = toAnsi(m_account->text());
    const std::string password = toAnsi(m_password->text());
    if (!checkCredentials(account, password))
        return;
    startRows(rows);
}

void CDlgUpgrade::startRows(const std::vector<int>& rows)
{
    if (rows.empty())
        return;
    const std::string account = toAnsi(m_account->text());
    const std::string password = toAnsi(m_password->text());
    const std::string path = toAnsi(m_path->text());
    // Rows started while others still run join their batch, so the marks and counts are reset only
    // when nothing is running.
    if (runningCount() == 0) {
        // A new batch: its counts start from nothing.
        for (Row& r : m_rows)
            r.inBatch = false;
        m_batchDone = m_batchFailed = 0;
    }
    // logLine writes this as the version after the upgrade. When packageVersion gives nothing, the
    // bare file name stands in, such as pack.bin for C:/fw/pack.bin.
    m_newVersion = CBatchReport::packageVersion(m_path->text());
    if (m_newVersion.isEmpty())
        m_newVersion = QFileInfo(m_path->text()).fileName();
    m_sdk.setCredentials(account, password);
    for (const int i : rows) {
        Row& r = m_rows[std::size_t(i)];
        // Set before the SDK call, since applyProgress ends a row only while its phase is Running.
        r.phase = Phase::Running;
        r.inBatch = true;
        // Removes the reason and tip that an earlier failed attempt left on the row.
        r.reason.clear();
        setRowTip(i, QString());
        m_startedAny = true;
        const UpgradeRequest req = buildUpgradeRequest(*m_devices[std::size_t(i)], account, password);
        // The index and the token come back to onProgress as its first and last arguments.
        const int rc =
            m_sdk.firmwareUpgrade(req, path, &CDlgUpgrade::onProgress, unsigned(i), m_token);
        if (rc != 0) {
            // Nothing will report on this row: it ends here.
            CDeviceColumns::setCell(m_list, i, kStateColumn,
                                    m_stateTexts.value(TEVRASDK_UPG_REQUEST_SEND_FAILED));
            // The state cell is written first, because rowEnded logs the text found there.
            rowEnded(i, Phase::Failed, m_lang.uiText(UiText::ReasonNotQueued));
        }
    }
    updateStatus();
}

void CDlgUpgrade::onExport()
{
    if (m_report.empty())
        return;
    const QString file = CUiHooks::chooseSaveFile(this, m_lang.uiText(UiText::CsvFilter),
                                                  QStringLiteral("csv"),
                                                  QStringLiteral("upgrade-report.csv"));
    if (file.isEmpty())
        return;
    // The export covers the lines of every batch of this dialog, retries included, so a device may
    // appear more than once.
    if (CBatchReport::exportCsv(file, m_report))
        m_status->setText(m_lang.uiText(UiText::ReportExported).arg(file));
    else
        CUiHooks::messageBox(this, m_lang.uiText(UiText::ReportWriteFailed).arg(file),
                             m_lang.text("upgrade", "msgErrTip", 1103), QMessageBox::Critical,
                             QMessageBox::Ok);
}

// SDK thread: keep the newest report of the row, and queue one hand-over
// unless one is queued already.
int CDlgUpgrade::onProgress(unsigned index, int status, int percent, void* user)
{
    if (!user)
        return 0;
    const std::shared_ptr<CProgressInbox> inbox = inboxOf(user);
    // The dialog has withdrawn its inbox, so the report is dropped.
    if (!inbox)
        return 0;
    CProgressInbox::Report report{status, percent, 0, 0};
    // Asked before the inbox lock is taken, so that lock is not held across an SDK call.
    if (isFailure(status))
        inbox->sdk->upgradeFailure(index, report.reason, report.detail);
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(inbox->lock);
        // try_emplace inserts only when the row has no waiting report, and fresh then tells that a
        // hand-over must be queued. With 40 percent waiting and a new state at -1 arriving, the
        // entry becomes the new state at 40 and no second call is queued.
        const auto [it, fresh] = inbox->pending.try_emplace(index, report);
        if (!fresh) {
            // A report without a percent keeps the one still waiting.
            if (report.percent < 0)
                report.percent = it->second.percent;
            it->second = report;
        }
        queue = fresh;
    }
    // Posted after the lock is released. The lambda carries only the index; takeProgress reads
    // whatever is newest by then.
    if (queue)
        CUiReceivers::post(user, [index](QObject* receiver) {
            static_cast<CDlgUpgrade*>(receiver)->takeProgress(index);
        });
    return 0;
}

void CDlgUpgrade::takeProgress(unsigned index)
{
    CProgressInbox::Report r{};
    {
        // Copying and erasing happen in one locked step: a report that comes after it finds no
        // entry and queues a new hand-over, so none is left stranded.
        std::lock_guard<std::mutex> lock(m_inbox->lock);
        const auto it = m_inbox->pending.find(index);
        if (it == m_inbox->pending.end())
            return;
        r = it->second;
        m_inbox->pending.erase(it);
    }
    // Runs without the lock, so the SDK thread does not wait for widget updates or the log file.
    applyProgress(index, r.status, r.percent, r.reason, r.detail);
}

void CDlgUpgrade::applyProgress(unsigned index, int status, int percent, int reason, int detail)
{
    if (index >= unsigned(m_list->rowCount()))
        return;
    const int row = int(index);
    // With a negative percent the cell keeps the value it shows.
    if (percent >= 0)
        CDeviceColumns::setCell(m_list, row, kProgressColumn, QStringLiteral("%1%").arg(percent));
    const auto cached = m_stateTexts.constFind(status);
    CDeviceColumns::setCell(m_list, row, kStateColumn,
                            cached != m_stateTexts.constEnd() ? *cached : stateText(status));
    // A late report for a row that has ended still updates its cells, but does not count or log
    // the row again.
    if (index >= m_rows.size() || m_rows[index].phase != Phase::Running)
        return;
    // Interim states match neither test and leave the row running. The state cell is already set
    // here, as rowEnded needs it for the log.
    if (status == TEVRASDK_UPG_DONE)
        rowEnded(row, Phase::Done, QString());
    else if (isFailure(status))
        rowEnded(row, Phase::Failed,
                 reason ? CBatchReport::reasonText(m_lang, reason, detail)
                        : m_lang.uiText(UiText::ReasonUnknown));
}

void CDlgUpgrade::rowEnded(int row, Phase phase, const QString& reason)
{
    Row& r = m_rows[std::size_t(row)];
    // The phase changes first, so runningCount below no longer includes this row.
    r.phase = phase;
    r.reason = reason;
    setRowTip(row, reason);
    if (phase == Phase::Done)
        ++m_batchDone;
    else
        ++m_batchFailed;
    // Logged before updateStatus, which shows a failed log write and enables the export button
    // once the report has a line.
    logLine(row,
            m_lang.uiText(phase == Phase::Done ? UiText::ResultDone : UiText::ResultFailed),
            reason);
    updateStatus();
    // When no row is running, the totals so far go to the device source.
    if (runningCount() == 0)
        m_source.batchFinished(m_batchDone, m_batchFailed);
}

void CDlgUpgrade::logLine(int row, const QString& result, const QString& reason)
{
    const TEVRADEVCONTEXT& d = *m_devices[std::size_t(row)];
    BatchReportLine line;
    line.time = CBatchReport::now();
    line.kind = QStringLiteral("upgrade");
    line.mac = d.mac();
    line.serial = d.uuid();
    line.name = d.name();
    line.before = d.software();
    // The version being installed, written for failed and unfinished rows as well.
    line.after = m_newVersion;
    line.result = result;
    if (QTableWidgetItem* it = m_list->item(row, kStateColumn))
        line.state = it->text();
    line.reason = reason;
    m_report.push_back(line);
    // No code here clears m_logFailed, so the note stays in the status after one failed write. The
    // line itself is kept in m_report for export.
    if (!CBatchReport::append(m_lang.reportLogPath(), {line}))
        m_logFailed = true;
}

void CDlgUpgrade::setRowTip(int row, const QString& tip)
{
    // The tip goes on every cell, so it shows wherever the mouse rests on the row; an empty tip
    // removes it.
    for (int c = 0; c < m_list->columnCount(); ++c)
        if (QTableWidgetItem* it = m_list->item(row, c))
            it->setToolTip(tip);
}

void CDlgUpgrade::updateStatus()
{
    const int running = runningCount();
    QString text;
    // Before the first start there are no counts to show, so this part stays blank.
    if (m_startedAny) {
        text = m_lang.uiText(UiText::BatchResult).arg(m_batchDone).arg(m_batchFailed);
        if (running > 0)
            text += QStringLiteral(", ") + m_lang.uiText(UiText::BatchRunning).arg(running);
    }
    if (m_logFailed)
        text += QStringLiteral("  ") +
                m_lang.uiText(UiText::ReportWriteFailed).arg(m_lang.reportLogPath());
    m_status->setText(text);
    // Matches the guard in onRetryFailed: failures can be retried once no upload is running.
    m_retry->setEnabled(running == 0 && m_batchFailed > 0);
    m_export->setEnabled(!m_report.empty());
}

void CDlgUpgrade::closeEvent(QCloseEvent* e)
{
    // While uploads run the question says what closing does to them.
    const int running = runningCount();
    const QString question = running > 0
                                 ? m_lang.uiText(UiText::CloseWhileRunning).arg(running)
                                 : m_lang.text("upgrade", "msgExitUpgrade", 1100);
    const auto answer = CUiHooks::messageBox(
        this, question, m_lang.text("upgrade", "msgExitTip", 1101), QMessageBox::Warning,
        QMessageBox::Yes | QMessageBox::No);
    // Any answer but No lets the window close. That does not stop the uploads; the destructor logs
    // the rows that still run.
    if (answer == QMessageBox::No) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}
