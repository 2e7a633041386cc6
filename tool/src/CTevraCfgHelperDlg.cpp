#include "CTevraCfgHelperDlg.h"

#include "CAboutDlg.h"
#include "CAdapterList.h"
#include "CDeviceColumns.h"
#include "CDeviceListSort.h"
#include "CDialogWidgets.h"
#include "CDlgBatchIP.h"
#include "CDlgUpgrade.h"
#include "CLangText.h"
#include "CUiHooks.h"
#include "CUiReceivers.h"
#include "CVersionText.h"
#include "ITevraSdk.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Must equal the number of entries in kMainColumns and of cells filled in addDevice, since the
// loops over columns index both with it.
constexpr int kColumns = 10;
struct Column {
    const char* header;
    Qt::Alignment align;
    int width;
};
// The order is fixed by use: addDevice fills its cells in this order, kIpColumn indexes it, and
// the language file names the headers Column0 to Column9 by the same positions.
const Column kMainColumns[kColumns] = {
    {"序号", Qt::AlignLeft, 50},       {"设备名称", Qt::AlignHCenter, 120},
    {"IP地址 ", Qt::AlignHCenter, 110}, {"UUID", Qt::AlignHCenter, 130},
    {"在线时长", Qt::AlignHCenter, 130}, {"网关", Qt::AlignHCenter, 110},
    {"MAC地址", Qt::AlignHCenter, 130},  {"软件版本", Qt::AlignHCenter, 150},
    {"硬件版本", Qt::AlignHCenter, 140}, {"空闲内存", Qt::AlignHCenter, 90},
};
constexpr int kIpColumn = 2;

QString id(int n) { return QString::number(n); }

}  // namespace

// The order of the steps matters. The controls exist before texts are applied, the token exists
// before onSearch hands it to the SDK, and the SDK is initialised before it gets credentials or a
// search. The last line starts a search, so the window opens with the countdown already running.
CTevraCfgHelperDlg::CTevraCfgHelperDlg(ITevraSdk& sdk, const CLangText& lang, Options options,
                                       QWidget* parent)
    : QDialog(parent), m_sdk(sdk), m_lang(lang), m_options(std::move(options))
{
    setObjectName(id(102));
    setWindowTitle(QStringLiteral("产测工具"));
    buildControls();
    new CKeySwallower(this);
    // This token, not the window's address, goes to the SDK as the user value; onFound gets it
    // back and posts with it.
    m_token = CUiReceivers::instance().add(this);

    // About item: the desktop has no system menu, so it is the window's
    // context menu (right click outside the device list).
    const QString about = m_lang.isEnglish() ? m_lang.uiText(UiText::AboutItem) : stringTable(101);
    // With an empty text the window gets no About action and keeps its default context menu
    // policy.
    if (!about.isEmpty()) {
        auto* sep = new QAction(this);
        sep->setSeparator(true);
        auto* act = new QAction(about, this);
        act->setObjectName(QStringLiteral("aboutAction"));
        connect(act, &QAction::triggered, this, &CTevraCfgHelperDlg::showAbout);
        addAction(sep);
        addAction(act);
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    setWindowIcon(mainIcon());

    m_sortDirection = 0;
    applyLanguage();

    const QString date = m_options.buildDate.isEmpty() ? CVersionText::buildDate()
                                                       : m_options.buildDate;
    const QString time = m_options.buildTime.isEmpty() ? CVersionText::buildTime()
                                                       : m_options.buildTime;
    // Written even though the label starts hidden; onLabelClicked may show it later.
    m_build->setText(CVersionText::buildText(date, time));
    // Has to follow applyLanguage, which replaces the whole title and would drop the suffix.
    setWindowTitle(windowTitle() + CVersionText::titleSuffix(date));

    createColumns();
    fitToColumns();

    m_modes->addItems({QStringLiteral("CONFIGURATION"), QStringLiteral("DEBUGER"),
                       QStringLiteral("DEVICEMONITOR")});
    // Index 0 makes the first search use the V3 variant; onSearch picks V2 for index 1 alone.
    m_modes->setCurrentIndex(0);

    QStringList addrs;
    if (m_options.adapters) {
        addrs = m_options.adapters();
    } else {
        const auto adapters = CAdapterList::query();
        CAdapterList::printListing(adapters, stdout);
        addrs = CAdapterList::addressesWithGateway(adapters);
    }
    m_adapters->addItems(addrs);
    // Without addresses nothing is selected, so onSearch passes an empty local address to the SDK.
    m_adapters->setCurrentIndex(addrs.isEmpty() ? -1 : 0);

    m_sdk.init();
    m_sdk.setCredentials(toAnsi(m_lang.upgradeAccount()), toAnsi(m_lang.upgradePassword()));
    onSearch();
}

CTevraCfgHelperDlg::~CTevraCfgHelperDlg()
{
    // Callbacks are cancelled before the token is removed. Work that was already posted but has
    // not run yet finds no receiver in CUiReceivers::deliver and is dropped, so it cannot reach
    // the destroyed window.
    m_sdk.cancelCallbacks(m_token);
    CUiReceivers::instance().remove(m_token);
}

QIcon CTevraCfgHelperDlg::mainIcon()
{
    // Drawn rather than shipped as a file: a camera body with its lens.
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.drawRoundedRect(QRectF(4, 16, 56, 36), 8, 8);
    p.drawRect(QRectF(20, 10, 20, 8));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 34), 13, 13);
    p.setBrush(QColor(0x12, 0x2b, 0x4a));
    p.drawEllipse(QPointF(32, 34), 8, 8);
    p.setBrush(QColor(0xe0, 0x40, 0x30));
    p.drawEllipse(QPointF(51, 24), 3, 3);
    return QIcon(pm);
}

void CTevraCfgHelperDlg::buildControls()
{
    m_nicLabel = new CClickLabel(QStringLiteral("网卡:"), this);
    m_adapters = new QComboBox(this);
    m_build = new QLabel(this);
    m_modes = new QComboBox(this);
    m_search = new QPushButton(QStringLiteral("搜索"), this);
    m_all = new QPushButton(QStringLiteral("全选"), this);
    m_batchIp = new QPushButton(QStringLiteral("修改IP"), this);
    m_upgrade = new QPushButton(QStringLiteral("升级"), this);
    m_list = new QTableWidget(0, kColumns, this);
    m_timer = new QTimer(this);
    m_status = new QLabel(this);

    m_nicLabel->setObjectName(id(1099));
    m_adapters->setObjectName(id(1001));
    m_build->setObjectName(id(1118));
    m_modes->setObjectName(id(1119));
    m_search->setObjectName(id(1002));
    m_all->setObjectName(id(1004));
    m_batchIp->setObjectName(id(1005));
    m_upgrade->setObjectName(id(1003));
    m_list->setObjectName(id(1000));
    m_timer->setObjectName(id(256));
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setTextFormat(Qt::PlainText);

    m_adapters->setMinimumWidth(160);
    m_build->hide();
    m_modes->hide();
    m_build->setTextFormat(Qt::PlainText);
    for (QPushButton* b : {m_search, m_all, m_batchIp, m_upgrade}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(90);
    }

    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->setWordWrap(false);
    m_list->setSortingEnabled(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 8);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setSectionsClickable(true);
    m_list->horizontalHeader()->setStretchLastSection(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* top = new QHBoxLayout;
    top->addWidget(m_nicLabel);
    top->addWidget(m_adapters);
    top->addWidget(m_build);
    top->addWidget(m_modes);
    top->addStretch();
    top->addWidget(m_search);
    top->addWidget(m_all);
    top->addWidget(m_batchIp);
    top->addWidget(m_upgrade);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(m_list);
    lay->addWidget(m_status);

    // 680 x 400 dialog units.
    resize(dialogUnitsToPixels(this, 680, 400).expandedTo(QSize(1190, 620)));

    connect(m_search, &QPushButton::clicked, this, &CTevraCfgHelperDlg::onSearch);
    connect(m_all, &QPushButton::clicked, this, &CTevraCfgHelperDlg::onCheckAll);
    connect(m_batchIp, &QPushButton::clicked, this, &CTevraCfgHelperDlg::onBatchIp);
    connect(m_upgrade, &QPushButton::clicked, this, &CTevraCfgHelperDlg::onUpgrade);
    connect(m_nicLabel, &CClickLabel::clicked, this, &CTevraCfgHelperDlg::onLabelClicked);
    connect(m_timer, &QTimer::timeout, this, &CTevraCfgHelperDlg::onCountdown);
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &CTevraCfgHelperDlg::onHeaderClicked);
    // Only a check box change counts the checked rows again: the renumbering
    // after a sort changes texts only, and a new row comes unchecked (its
    // setItem reports no roles).
    connect(m_list->model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex&, const QList<int>& roles) {
                if (first.column() == 0 && roles.contains(Qt::CheckStateRole) && !m_bulkCheck)
                    countChecked();
            });
    connect(m_list, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { openWebPage(row); });
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { openWebPage(m_list->rowAt(pos.y())); });
}

// Without a language file the texts set in buildControls stay. With one, the title is replaced
// too, so this runs before the version suffix is added.
void CTevraCfgHelperDlg::applyLanguage()
{
    if (!m_lang.hasLanguageFile())
        return;
    setWindowTitle(m_lang.text("main", "caption"));
    m_nicLabel->setText(m_lang.text("main", "txtNic"));
    m_search->setText(m_lang.text("main", "btnSearch"));
    m_all->setText(m_lang.text("main", "btnAll"));
    m_batchIp->setText(m_lang.text("main", "btnBatchIP"));
    m_upgrade->setText(m_lang.text("main", "btnUpgrade"));
}

// Takes the headers from the language file if there is one, else from kMainColumns; alignment and
// width come from the table in both cases.
void CTevraCfgHelperDlg::createColumns()
{
    const bool lang = m_lang.hasLanguageFile();
    for (int c = 0; c < kColumns; ++c) {
        const QString key = QStringLiteral("Column%1").arg(c);
        const QString header = lang ? m_lang.text("main", key.toLatin1().constData())
                                    : QString::fromUtf8(kMainColumns[c].header);
        auto* h = new QTableWidgetItem(header);
        h->setTextAlignment(kMainColumns[c].align | Qt::AlignVCenter);
        m_list->setHorizontalHeaderItem(c, h);
        m_list->setColumnWidth(c, kMainColumns[c].width);
    }
}

void CTevraCfgHelperDlg::onSearch()
{
    m_chosenAdapter = m_adapters->currentText();
    m_sdk.setLocalNicAddr(toAnsi(m_chosenAdapter));

    m_devices.clear();
    m_list->setRowCount(0);
    m_checked = 0;
    // "Check all" acts on the rows this search shows, starting with checking.
    m_selectAll = 1;
    updateStatus();

    const auto variant = m_modes->currentIndex() == 1 ? ITevraSdk::SearchVariant::V2
                                                      : ITevraSdk::SearchVariant::V3;
    m_sdk.searchDevices(variant, &CTevraCfgHelperDlg::onFound, m_token, m_options.searchTimeoutMs);

    m_countdown = 5;
    m_timer->start(m_options.countdownTickMs);
    m_search->setEnabled(false);
    m_search->setText(m_lang.textOr("main", "txtStartSearch", QStringLiteral("开始搜索...")));
}

void CTevraCfgHelperDlg::requestSearch()
{
    // Queued, so the caller's current work returns to the event loop before onSearch empties the
    // list.
    QMetaObject::invokeMethod(this, &CTevraCfgHelperDlg::onSearch, Qt::QueuedConnection);
}

// Tests the value before the decrement but shows the one after it. From 5, the first tick shows 4
// and the fifth shows 0; the sixth takes 0 and falls through to the end of the search.
void CTevraCfgHelperDlg::onCountdown()
{
    const int taken = m_countdown--;
    if (taken != 0) {
        m_search->setText(QStringLiteral("%1(%2)...")
                              .arg(m_lang.textOr("main", "txtSearching", QStringLiteral("搜索中")))
                              .arg(m_countdown));
        return;
    }
    m_timer->stop();
    m_search->setText(m_lang.textOr("main", "btnSearch", QStringLiteral("搜索")));
    m_search->setEnabled(true);
    // onHeaderClicked inverts this to 0 first, so the sort after a search runs in the same
    // direction whatever header was clicked before.
    m_sortDirection = -1;
    onHeaderClicked(kIpColumn);
    // The cells have their contents by now, so columns that were too narrow for them can be
    // widened.
    fitToColumns();
}

// SDK thread: copy and hand over, touch nothing else.
int CTevraCfgHelperDlg::onFound(const DeviceSearchRecord* record, void* user)
{
    // Tokens start at 1, so a null user value cannot belong to a window.
    if (!user || !record)
        return 0;
    // The constructor copies the bytes, so the posted work does not depend on the SDK's record
    // after this callback returns.
    auto device = std::make_shared<TEVRADEVCONTEXT>(reinterpret_cast<const std::uint8_t*>(record));
    // The cast holds because the constructor registered this window under the token; deliver
    // passes on the object found under it.
    CUiReceivers::post(user, [device](QObject* receiver) {
        static_cast<CTevraCfgHelperDlg*>(receiver)->addDevice(device);
    });
    return 0;
}

void CTevraCfgHelperDlg::addDevice(DevicePtr device)
{
    const int row = m_list->rowCount();
    const QString cells[kColumns] = {
        QString::number(row + 1), device->name(),   device->ip(),
        device->uuid(),           uptimeText(device->uptime()), device->gateway(),
        device->mac(),            device->software(), device->hardware(),
        freeMemoryText(device->freeMemory()),
    };
    m_list->insertRow(row);
    for (int c = 0; c < kColumns; ++c) {
        auto* it = new CDeviceCell(cells[c]);
        it->setTextAlignment(kMainColumns[c].align | Qt::AlignVCenter);
        if (c == 0) {
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(Qt::Unchecked);
        }
        m_list->setItem(row, c, it);
    }
    m_devices[row] = std::move(device);
    // Devices answer a search in bursts: the status line is written once
    // after the reports already waiting, not once per row.
    if (!m_statusQueued) {
        m_statusQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_statusQueued = false;
                updateStatus();
            },
            Qt::QueuedConnection);
    }
}

// The result is kept apart from the counts, so it stays in the status line through later searches
// until the next batch replaces it.
void CTevraCfgHelperDlg::batchFinished(int done, int failed)
{
    m_lastBatch = m_lang.uiText(UiText::BatchResult).arg(done).arg(failed);
    updateStatus();
}

void CTevraCfgHelperDlg::countChecked()
{
    int checked = 0;
    for (int r = 0; r < m_list->rowCount(); ++r)
        if (QTableWidgetItem* it = m_list->item(r, 0))
            checked += it->checkState() == Qt::Checked;
    m_checked = checked;
    updateStatus();
}

void CTevraCfgHelperDlg::updateStatus()
{
    QString text = m_lang.uiText(UiText::StatusLine).arg(m_list->rowCount()).arg(m_checked);
    if (!m_lastBatch.isEmpty())
        text += QStringLiteral("    ") + m_lastBatch;
    m_status->setText(text);
}

void CTevraCfgHelperDlg::fitToColumns()
{
    // Widen cut columns, then the window, so every column (free memory last)
    // shows beside the scroll bar; never wider than the screen.
    CDeviceColumns::fitColumns(m_list);
    CDeviceColumns::growToColumns(this, m_list);
}

void CTevraCfgHelperDlg::onHeaderClicked(int column)
{
    if (column == 0 || m_list->rowCount() < 2)
        return;
    m_sortDirection = ~m_sortDirection;
    CDeviceListSort::sortRows(m_list, column, m_sortDirection == 0);

    // Column 0 still holds each row's old position: move the entries along.
    // The number is written while the cell is out of the list: a cell in it
    // that changes makes the model search every cell for its position.
    std::map<int, DevicePtr> moved;
    for (int r = 0; r < m_list->rowCount(); ++r) {
        QTableWidgetItem* first = m_list->takeItem(r, 0);
        const int old = first->text().toInt() - 1;
        const auto it = m_devices.find(old);
        if (it != m_devices.end())
            moved.emplace_hint(moved.end(), r, it->second);
        first->setText(QString::number(r + 1));
        m_list->setItem(r, 0, first);
    }
    m_devices.swap(moved);
}

// Reads the address from the cell rather than from m_devices, so the page opened is the one for
// the address on screen.
void CTevraCfgHelperDlg::openWebPage(int row)
{
    if (row < 0 || row >= m_list->rowCount() || !m_list->item(row, kIpColumn))
        return;
    const QString ip = m_list->item(row, kIpColumn)->text();
    // The address comes from the network: only a plain dotted address may
    // become a URL.
    if (ip.isEmpty() || !isDottedIpv4(ip))
        return;
    CUiHooks::openUrl(QUrl(QStringLiteral("http://") + ip));
}

void CTevraCfgHelperDlg::onCheckAll()
{
    const Qt::CheckState state = m_selectAll ? Qt::Checked : Qt::Unchecked;
    m_bulkCheck = true;  // one count for all the rows
    for (int r = 0; r < m_list->rowCount(); ++r)
        m_list->item(r, 0)->setCheckState(state);
    m_bulkCheck = false;
    m_selectAll = !m_selectAll;
    countChecked();
}

// Returns the checked devices in the order shown. The entries are shared pointers, so the caller's
// devices stay alive when a new search empties m_devices.
void CTevraCfgHelperDlg::collectDevices(std::vector<DevicePtr>& out) const
{
    out.clear();
    for (int r = 0; r < m_list->rowCount(); ++r) {
        if (m_list->item(r, 0)->checkState() != Qt::Checked)
            continue;
        const auto it = m_devices.find(r);
        if (it != m_devices.end())
            out.push_back(it->second);
    }
}

// Does nothing unless at least one row is checked. The window passes itself as the device source
// as well as the parent.
void CTevraCfgHelperDlg::onBatchIp()
{
    bool any = false;
    for (int r = 0; r < m_list->rowCount() && !any; ++r)
        any = m_list->item(r, 0)->checkState() == Qt::Checked;
    if (!any)
        return;
    CDlgBatchIP dlg(m_sdk, m_lang, *this, this);
    dlg.exec();
}

void CTevraCfgHelperDlg::onUpgrade()
{
    CDlgUpgrade dlg(m_sdk, m_lang, *this, this);
    dlg.exec();
}

// The first eleven clicks do nothing, as the count before the click is then 0 to 10. The twelfth
// makes the count 12, which is even, and shows the hidden controls; the thirteenth hides them, and
// so on in turn.
void CTevraCfgHelperDlg::onLabelClicked()
{
    const unsigned taken = m_labelClicks++;
    if (taken <= 10)
        return;
    const bool show = m_labelClicks % 2 == 0;
    m_build->setVisible(show);
    m_modes->setVisible(show);
}

void CTevraCfgHelperDlg::showAbout()
{
    CAboutDlg dlg(this, m_lang.isEnglish());
    dlg.exec();
}

// Asks before closing; No keeps the window open by ignoring the event, and other answers go on to
// QDialog.
void CTevraCfgHelperDlg::closeEvent(QCloseEvent* e)
{
    const auto answer = CUiHooks::messageBox(
        this, m_lang.textOr("main", "txtClose", QStringLiteral("确定要退出吗？")),
        m_lang.textOr("main", "txtTip", QStringLiteral("提示")), QMessageBox::Information,
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}
