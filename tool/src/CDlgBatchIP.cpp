/*
 * Shows the collected devices in a table and gives them consecutive addresses through the SDK.
 * onApply builds one Job per device on the UI thread and starts m_worker; runJobs makes the
 * blocking calls in row order and posts rowStarted, rowDone and, at the end, applyFinished back
 * under m_token. Widgets, counts and the report are touched on the UI thread alone. A joinable
 * m_worker means an apply is going on, so applyFinished must join it before another apply or a
 * close can go through.
 */
#include "CDlgBatchIP.h"

#include "CDeviceColumns.h"
#include "CDialogWidgets.h"
#include "CLangText.h"
#include "CUiHooks.h"
#include "CUiReceivers.h"
#include "IDeviceSource.h"
#include "ITevraSdk.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {
constexpr int kColumns = 10;
constexpr int kResultColumn = 9;
// Column8 comes from the main section: in the upgrade section that key heads the upgrade dialog's
// progress column. The result column has no built-in header.
const CDeviceColumns::Column kBatchColumns[kColumns] = {
    {"upgrade", "Column0", "序号", 50},     {"upgrade", "Column1", "设备名称", 120},
    {"upgrade", "Column2", "设备类型", 100}, {"upgrade", "Column3", "IP地址", 100},
    {"upgrade", "Column4", "网关", 100},     {"upgrade", "Column5", "MAC地址", 130},
    {"upgrade", "Column6", "设备UUID", 130}, {"upgrade", "Column7", "软件版本", 140},
    {"main", "Column8", "硬件版本", 140},    {"upgrade", "Column9", "", 90},
};

// The tool's built-in message table: results are never taken from a
// language file, but English texts get English words.
QString langString(int msgId, bool english)
{
    switch (msgId) {
    case 287: return uiTextTable(UiText::Succeeded, english);  // strChengGong
    case 289: return uiTextTable(UiText::Failed, english);     // strShibai
    default: return QString();
    }
}
// Index into kBatchColumns; it differs from CDeviceListSort::kIpColumn, which is 2.
constexpr int kIpColumn = 3;

QString id(int n) { return QString::number(n); }
}  // namespace

CDlgBatchIP::CDlgBatchIP(ITevraSdk& sdk, const CLangText& lang, IDeviceSource& source,
                         QWidget* parent)
    : QDialog(parent), m_sdk(sdk), m_lang(lang), m_source(source)
{
    setObjectName(id(230));
    setWindowTitle(QStringLiteral("修改IP"));
    new CKeySwallower(this);
    // The worker addresses its posts to this token, not to the dialog's pointer, and the
    // destructor withdraws it.
    m_token = CUiReceivers::instance().add(this);

    m_list = new QTableWidget(0, kColumns, this);
    m_startLabel = new QLabel(QStringLiteral("起始IP:"), this);
    m_start = new CIpv4Edit(this);
    m_hint = new QLabel(QStringLiteral("可以修改的IP范围 2~252"), this);
    m_apply = new QPushButton(QStringLiteral("修改"), this);
    m_progress = new QProgressBar(this);
    // Read before the export button and its tip are made, as both pick their language by it.
    m_english = m_lang.isEnglish();
    m_status = new QLabel(this);
    m_export = new QPushButton(uiTextTable(UiText::ExportReport, m_english), this);

    m_list->setObjectName(id(1053));
    m_startLabel->setObjectName(id(1126));
    m_start->setObjectName(id(1125));
    m_hint->setObjectName(id(1128));
    m_apply->setObjectName(id(1127));
    m_progress->setObjectName(QStringLiteral("applyProgress"));
    m_status->setObjectName(QStringLiteral("batchStatus"));
    m_export->setObjectName(QStringLiteral("exportReport"));
    m_export->setToolTip(uiTextTable(UiText::ReportLogged, m_english).arg(m_lang.reportLogPath()));
    // File paths shown here may hold characters that rich text would take for markup.
    m_status->setTextFormat(Qt::PlainText);
    m_export->setAutoDefault(false);
    // There is nothing to export until rowDone has added a line.
    m_export->setEnabled(false);

    CDeviceColumns::setUpList(m_list);
    m_apply->setAutoDefault(false);
    m_progress->hide();
    m_progress->setMaximumWidth(200);

    auto* row = new QHBoxLayout;
    row->addWidget(m_startLabel);
    row->addWidget(m_start);
    row->addWidget(m_hint);
    row->addStretch();
    row->addWidget(m_progress);
    row->addWidget(m_apply);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(m_export);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(m_list, 1);
    lay->addLayout(row);
    lay->addLayout(statusRow);
    resize(1130, 460);
    connect(m_apply, &QPushButton::clicked, this, &CDlgBatchIP::onApply);
    connect(m_export, &QPushButton::clicked, this, &CDlgBatchIP::onExport);

    if (m_lang.hasLanguageFile()) {
        setWindowTitle(m_lang.text("batchip", "caption"));
        m_hint->setText(m_lang.text("batchip", "txtBatchTip"));
        m_startLabel->setText(m_lang.text("batchip", "txtStartIPAddress"));
        m_apply->setText(m_lang.text("batchip", "btnBatchIP"));
    }

    CDeviceColumns::createColumns(m_list, m_lang, kBatchColumns, kColumns);

    int a = 0, b = 0, c = 0, d = 0;
    const QByteArray adapter = m_source.chosenAdapterText().toLatin1();
    if (std::sscanf(adapter.constData(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4)
        m_start->setAddress(a, b, c, 2);
    else
        m_start->setAddress(192, 168, 1, 2);

    m_source.collectDevices(m_devices);
    m_list->setUpdatesEnabled(false);
    m_list->setRowCount(0);
    const QString notModified = notModifiedText();
    // Row i shows m_devices[i]. Jobs carry this index and rowDone uses it for both, so the rows
    // must not be reordered.
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const TEVRADEVCONTEXT& dv = *m_devices[i];
        const QString cells[kColumns] = {
            QString::number(i + 1), dv.name(), dv.deviceType(), dv.ip(), dv.gateway(),
            dv.mac(), dv.uuid(), dv.software(), dv.hardware(), notModified,
        };
        CDeviceColumns::appendRow(m_list, cells, kColumns);
    }
    // rowDone joins the same verb and words, so the result column is made wide enough for either
    // outcome beforehand.
    const QString verb = m_lang.textOr("batchip", "btnBatchIP", stringTable(2044), 2044);
    CDeviceColumns::fitColumns(m_list, {verb + langString(287, m_english), verb + langString(289, m_english)},
                               kResultColumn);
    // Room for the longest address a device can be given.
    CDeviceColumns::fitColumns(m_list, {QStringLiteral("255.255.255.255")}, kIpColumn);
    CDeviceColumns::growToColumns(this, m_list);
    m_list->setUpdatesEnabled(true);
    m_modified = 0;
}

CDlgBatchIP::~CDlgBatchIP()
{
    // The flag is looked at between jobs, so the join may wait for the SDK call in progress.
    // Joining comes before the token is removed and the members go, since the worker uses m_sdk
    // and m_token until it ends.
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
    CUiReceivers::instance().remove(m_token);
    if (m_modified == 1)
        m_source.requestSearch();
}

QString CDlgBatchIP::notModifiedText() const
{
    return m_lang.textOr("batchip", "txtNotModified", QStringLiteral("未修改"), 2047);
}

void CDlgBatchIP::onApply()
{
    // Assigning a new thread over one that is still joinable would terminate the program.
    if (isApplying())
        return;
    const auto addr = m_start->address();
    const int d = addr[3];
    // Host 1 is the gateway built below, so the first device cannot have it. The message is shown
    // before any row is touched.
    if (d < 2 || d > 252) {
        CUiHooks::messageBox(this, m_lang.textOr("batchip", "txtBatchTip", stringTable(2046), 2046),
                             m_lang.textOr("string", "szTip", stringTable(105), 105),
                             QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    const std::string gateway =
        QStringLiteral("%1.%2.%3.1").arg(addr[0]).arg(addr[1]).arg(addr[2]).toStdString();
    int n = d;
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const DevicePtr& dev = m_devices[i];
        if (!dev)
            continue;
        Job job{int(i), dev, std::string(), gateway};
        // Past .254 lies the broadcast address and then a wrapped counter.
        if (n <= kLastHostOctet)
            job.ip = QStringLiteral("%1.%2.%3.%4").arg(addr[0]).arg(addr[1]).arg(addr[2]).arg(n)
                         .toStdString();
        // A skipped entry leaves no gap in the addresses, though the rows after it keep their
        // numbers. Starting at 252 with five devices gives .252, .253 and .254, then two jobs with
        // an empty ip, which runJobs reports as failed without a call.
        ++n;
        jobs.push_back(std::move(job));
    }
    if (jobs.empty())
        return;

    m_apply->setEnabled(false);
    // Counts start over with each apply, while m_report keeps the lines of earlier ones.
    m_done = m_failed = 0;
    m_status->clear();
    m_progress->setRange(0, int(jobs.size()));
    m_progress->setValue(0);
    m_progress->show();
    m_cancel = false;
    // Each call blocks up to its time-out; a worker runs them in row order so
    // the window keeps repainting and rows change one at a time.
    m_worker = std::thread(&CDlgBatchIP::runJobs, this, std::move(jobs));
}

// Worker thread: only SDK calls and posts.
void CDlgBatchIP::runJobs(std::vector<Job> jobs)
{
    void* token = m_token;
    for (Job& job : jobs) {
        // Cancelling leaves the remaining jobs undone; applyFinished is still posted below.
        if (m_cancel)
            break;
        const int row = job.row;
        CUiReceivers::post(token, [row](QObject* r) { static_cast<CDlgBatchIP*>(r)->rowStarted(row); });
        // Stays -1 for a job without an address, so that job ends as failed with reason 0.
        int result = -1;
        int reason = 0, detail = 0;
        if (!job.ip.empty()) {
            const NetConfigRequest req = buildNetConfigRequest(*job.device, job.ip, job.gateway);
            result = m_sdk.advDeviceConfig(job.device.get(), TEVRASDK_CMD_NETCONFIG, &req,
                                           int(sizeof req), kNetConfigTimeoutMs);
            // The reason belongs to this thread's call: ask before the next one.
            if (result != 0)
                m_sdk.configFailure(reason, detail);
        }
        const bool ok = result == 0;
        // The lambda takes copies, as it may run after this job's turn is over.
        const QString ip = QString::fromStdString(job.ip);
        CUiReceivers::post(token, [row, ok, ip, reason, detail](QObject* r) {
            static_cast<CDlgBatchIP*>(r)->rowDone(row, ok, ip, reason, detail);
        });
    }
    CUiReceivers::post(token, [](QObject* r) { static_cast<CDlgBatchIP*>(r)->applyFinished(); });
}

void CDlgBatchIP::rowStarted(int row)
{
    // Clears the result an earlier apply may have left. m_modified is set before the outcome is
    // known, so a dialog destroyed during the call still asks for a new search.
    CDeviceColumns::setCell(m_list, row, kResultColumn, notModifiedText());
    m_modified = 1;
    m_list->scrollToItem(m_list->item(row, 0));
}

void CDlgBatchIP::rowDone(int row, bool ok, const QString& ip, int reason, int detail)
{
    const QString verb = m_lang.textOr("batchip", "btnBatchIP", stringTable(2044), 2044);
    CDeviceColumns::setCell(m_list, row, kResultColumn, verb + langString(ok ? 287 : 289, m_english));
    m_progress->setValue(m_progress->value() + 1);

    const TEVRADEVCONTEXT& d = *m_devices[std::size_t(row)];
    QString why;
    if (ok) {
        // The row shows the address the device has now; the tip the old one.
        CDeviceColumns::setCell(m_list, row, kIpColumn, ip);
        if (QTableWidgetItem* it = m_list->item(row, kIpColumn))
            it->setToolTip(uiTextTable(UiText::WasAddress, m_english).arg(d.ip()));
        CDeviceColumns::fitColumns(m_list);  // a new address may be longer
        CDeviceColumns::growToColumns(this, m_list);
        ++m_done;
    } else {
        // An empty address is tested first: no call was made, so its reason is 0 and would
        // otherwise read as unknown.
        why = ip.isEmpty() ? uiTextTable(UiText::ReasonNoAddressLeft, m_english)
              : reason     ? CBatchReport::reasonText(m_lang, reason, detail)
                           : uiTextTable(UiText::ReasonUnknown, m_english);
        if (QTableWidgetItem* it = m_list->item(row, kResultColumn))
            it->setToolTip(why);
        ++m_failed;
    }
    BatchReportLine line;
    line.time = CBatchReport::now();
    line.kind = QStringLiteral("address");
    line.mac = d.mac();
    line.serial = d.uuid();
    line.name = d.name();
    line.before = d.ip();
    // On failure this is the address that was tried, or empty when none was left.
    line.after = ip;
    line.result = uiTextTable(ok ? UiText::ResultDone : UiText::ResultFailed, m_english);
    line.state = m_list->item(row, kResultColumn) ? m_list->item(row, kResultColumn)->text() : QString();
    line.reason = why;
    m_report.push_back(line);
    QString status = uiTextTable(UiText::BatchResult, m_english).arg(m_done).arg(m_failed);
    // Each line is logged as soon as its row ends. A failed write only adds a note to the status;
    // the line stays in m_report and can still be exported.
    if (!CBatchReport::append(m_lang.reportLogPath(), {line}))
        status += QStringLiteral("  ") +
                  uiTextTable(UiText::ReportWriteFailed, m_english).arg(m_lang.reportLogPath());
    m_status->setText(status);
    m_export->setEnabled(true);
}

void CDlgBatchIP::onExport()
{
    if (m_report.empty())
        return;
    const QString file = CUiHooks::chooseSaveFile(this, uiTextTable(UiText::CsvFilter, m_english),
                                                  QStringLiteral("csv"),
                                                  QStringLiteral("address-report.csv"));
    // An empty name means no file was chosen, and the status stays as it is.
    if (file.isEmpty())
        return;
    if (CBatchReport::exportCsv(file, m_report))
        m_status->setText(uiTextTable(UiText::ReportExported, m_english).arg(file));
    else
        CUiHooks::messageBox(this, uiTextTable(UiText::ReportWriteFailed, m_english).arg(file),
                             m_lang.textOr("string", "szTip", stringTable(105), 105),
                             QMessageBox::Critical, QMessageBox::Ok);
}

void CDlgBatchIP::applyFinished()
{
    // runJobs posts this call as its last step, so the wait is short. The join makes isApplying()
    // false; without it closeEvent would refuse the close() below and onApply would ignore the
    // next click.
    if (m_worker.joinable())
        m_worker.join();
    m_apply->setEnabled(true);
    m_progress->hide();
    m_source.batchFinished(m_done, m_failed);
    if (m_closePending)
        close();
}

void CDlgBatchIP::closeEvent(QCloseEvent* e)
{
    // A close during an apply waits for it, as the clicks of a busy window would.
    if (isApplying()) {
        // applyFinished closes the window once the worker is done.
        m_closePending = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}
