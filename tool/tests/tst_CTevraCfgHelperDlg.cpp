// The main window against a scripted SDK: start-up, search countdown, rows,
// sorting with the device map, check-all, web page, hidden controls, closing.
#include "CDlgBatchIP.h"
#include "CDlgUpgrade.h"
#include "CTevraCfgHelperApp.h"
#include "CTevraCfgHelperDlg.h"
#include "CUiReceivers.h"
#include "TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtTest>

namespace {

// dlg is declared last and so destroyed first, while the SDK, settings and message box recorder
// are still there for it.
struct MainFixture {
    FakeTevraSdk sdk;
    SettingsDir dir;
    MessageBoxRecorder boxes;
    std::unique_ptr<CTevraCfgHelperDlg> dlg;

    // Opening the window already starts a search, so sdk.records, settings and language file must
    // be set before this call. The short tick lets the countdown finish in milliseconds.
    CTevraCfgHelperDlg& start(QStringList adapters = {"192.168.7.20", "10.0.0.3"}, int tickMs = 5)
    {
        CTevraCfgHelperDlg::Options o;
        // The list is captured by value, because the option may be called after the parameter is
        // gone.
        o.adapters = [adapters] { return adapters; };
        o.countdownTickMs = tickMs;
        // The date has the form of __DATE__. The window shows it unchanged in label 1118 and turns
        // it into 20210318 for the title.
        o.buildDate = "Mar 18 2021";
        o.buildTime = "15:37:11";
        dlg = std::make_unique<CTevraCfgHelperDlg>(sdk, dir.lang(), o);
        dlg->show();
        return *dlg;
    }
    template <class T> T* child(int id) const { return dlg->findChild<T*>(QString::number(id)); }
    QTableWidget* list() const { return child<QTableWidget>(1000); }
    QString cell(int r, int c) const { return list()->item(r, c)->text(); }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < list()->rowCount(); ++r)
            out << cell(r, c);
        return out;
    }
    // The search button is disabled for as long as the countdown runs, which makes it the
    // condition the tests wait for before they look at sorted rows.
    bool searchDone() const { return child<QPushButton>(1002)->isEnabled(); }
    // Mouse events for a header belong to its viewport. The position is asked for at every click,
    // so it stays right when widths or scrolling change; 4 pixels in from the left edge is still
    // within the column.
    void clickHeader(int c) const
    {
        QHeaderView* h = list()->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(c) + 4, h->height() / 2));
    }
    // Every row's map entry shows the same device as the row.
    bool mapFollowsRows() const
    {
        // Comparing the sizes first catches a row without an entry as well as a leftover entry.
        // The loop then also demands that column 0 counts 1, 2, 3 from the top, so the numbers
        // must be rewritten after a sort and not travel with the rows.
        if (int(dlg->deviceMap().size()) != list()->rowCount())
            return false;
        for (const auto& [row, dev] : dlg->deviceMap())
            if (dev->uuid() != cell(row, 3) || cell(row, 0) != QString::number(row + 1))
                return false;
        return true;
    }
};

// As the cells show, uptime is in seconds and mem in bytes: 86400 is displayed as one day and 4096
// as 4 Kbyte. The returned bytes are the record itself, so they have to live as long as a pointer
// to it is used.
std::vector<std::uint8_t> rec(const char* ip, const char* name, std::uint32_t uptime,
                              std::uint32_t mem, const char* uuid)
{
    RecordSpec s;
    s.ip = ip;
    s.name = name;
    s.uptime = uptime;
    s.freeMemory = mem;
    s.uuid = uuid;
    return makeRecord(s);
}

}  // namespace

class tst_CTevraCfgHelperDlg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { CUiReceivers::instance(); }
    void startupSearchCountsDownThenSortsByIp();
    void rowsShowRecordTexts();
    void sortingAlternatesAndMapFollows();
    void checkAllToggles();
    void webPageOnlyForDottedAddress();
    void hiddenControlsOnTwelfthClick();
    void closeAsksAndKeysAreSwallowed();
    void languageFileTexts();
    void dialogButtons();
    void aboutBox();
    void statusLineAndCheckAllAfterNewSearch();
    void englishModeShowsNoChineseWord();
    void qtOwnTextsFollowTheLanguage();
};

void tst_CTevraCfgHelperDlg::startupSearchCountsDownThenSortsByIp()
{
    MainFixture f;
    // The addresses come in neither text nor number order, so the order checked later can only
    // come from sorting.
    f.sdk.records = {rec("192.168.7.30", "c", 1, 1, "u3"), rec("192.168.7.100", "a", 1, 1, "u1"),
                     rec("192.168.7.4", "b", 1, 1, "u2")};
    CTevraCfgHelperDlg& dlg = f.start({"192.168.7.20", "10.0.0.3"}, 20);
    auto* search = f.child<QPushButton>(1002);
    // Read before the event loop has run, so this is the text from before the first tick.
    QStringList texts{search->text()};
    QVERIFY(!search->isEnabled());
    // Runs after the window's own tick handler.
    QObject::connect(f.dlg->findChild<QTimer*>("256"), &QTimer::timeout, search,
                     [&] { texts << search->text(); });
    QTRY_VERIFY(f.searchDone());
    // The first text was read by hand and the other six come one per tick: five counts from 4 down
    // to 0, then the normal caption, set in the same tick that enables the button again.
    QCOMPARE(texts, QStringList({"开始搜索...", "搜索中(4)...", "搜索中(3)...", "搜索中(2)...",
                                 "搜索中(1)...", "搜索中(0)...", "搜索"}));

    QCOMPARE(dlg.windowTitle(), QStringLiteral("产测工具  v2.3 build 20210318"));
    QCOMPARE(f.child<QLabel>(1118)->text(), QStringLiteral("build Mar 18 2021 15:37:11"));
    QCOMPARE(f.sdk.inits, 1);
    // No settings file exists here, so "admin" is what the window uses when no account is
    // configured.
    QCOMPARE(f.sdk.account, std::string("admin"));
    QCOMPARE(f.sdk.localIps, std::vector<std::string>{"192.168.7.20"});
    QCOMPARE(dlg.chosenAdapterText(), QStringLiteral("192.168.7.20"));
    QCOMPARE(f.sdk.variants.size(), std::size_t(1));
    QVERIFY(f.sdk.variants[0] == ITevraSdk::SearchVariant::V3);
    // Ascending by address number once the countdown ends (.4 before .30 before .100).
    QCOMPARE(f.column(2), QStringList({"192.168.7.4", "192.168.7.30", "192.168.7.100"}));
    // 0 stands for ascending. The next click on a heading therefore sorts descending.
    QCOMPARE(dlg.sortDirection(), 0);
    QVERIFY(f.mapFollowsRows());

    // DEBUGER mode searches with the other variant; a new search empties the list first.
    f.child<QComboBox>(1119)->setCurrentIndex(1);
    f.child<QComboBox>(1001)->setCurrentIndex(1);
    // The fake now has nothing to report, so a row still in the list after the click could only be
    // an old one.
    f.sdk.records.clear();
    QTest::mouseClick(search, Qt::LeftButton);
    QCOMPARE(f.list()->rowCount(), 0);
    QVERIFY(dlg.deviceMap().empty());
    QVERIFY(f.sdk.variants.back() == ITevraSdk::SearchVariant::V2);
    QCOMPARE(f.sdk.localIps.back(), std::string("10.0.0.3"));
    QTRY_VERIFY(f.searchDone());
}

void tst_CTevraCfgHelperDlg::rowsShowRecordTexts()
{
    MainFixture f;
    RecordSpec s;
    s.ip = "10.0.0.9";
    s.name = "门口摄像机";
    s.uuid = "UUID-9";
    s.uptime = 86400;
    // One byte short of 1024: whole kilobytes are shown, rounded down, so the cell must say 0 and
    // not 1.
    s.freeMemory = 1023;
    s.gateway = "10.0.0.1";
    s.mac = "02:00:00:00:00:09";
    s.software = "V3.2.0";
    s.hardware = "IPC-X";
    f.sdk.records = {makeRecord(s), rec("10.0.0.1", "zero", 0, 4096, "UUID-1")};
    f.start({});  // no adapter: the search goes out with an empty text
    QTRY_VERIFY(f.searchDone());
    QCOMPARE(f.sdk.localIps, std::vector<std::string>{""});
    QCOMPARE(f.list()->rowCount(), 2);
    QCOMPARE(f.cell(1, 0), QStringLiteral("2"));
    const QStringList expected = {"2", "门口摄像机", "10.0.0.9", "UUID-9", "1 day, 0h,0m,0s",
                                  "10.0.0.1", "02:00:00:00:00:09", "V3.2.0", "IPC-X", "0 Kbyte"};
    for (int c = 0; c < 10; ++c)
        QCOMPARE(f.cell(1, c), expected[c]);
    QCOMPARE(f.cell(0, 4), QStringLiteral("0 min"));
    QCOMPARE(f.cell(0, 9), QStringLiteral("4 Kbyte"));
    QCOMPARE(f.list()->item(0, 0)->checkState(), Qt::Unchecked);
    QVERIFY(f.list()->item(0, 0)->textAlignment() & Qt::AlignLeft);
    QVERIFY(f.list()->item(0, 5)->textAlignment() & Qt::AlignHCenter);
    QCOMPARE(f.list()->columnWidth(0), 50);
    QCOMPARE(f.list()->columnWidth(7), 150);
    // The built-in heading ends in a space, and the comparison needs it too.
    QCOMPARE(f.list()->horizontalHeaderItem(2)->text(), QStringLiteral("IP地址 "));

    // Late reports are appended unsorted; duplicates stay; null reports add nothing.
    const auto late = rec("10.0.0.0", "late", 5, 5, "UUID-0");
    // Calls the callback the window gave the SDK, as a slow device would. Of these four calls only
    // the first two add rows, from 2 to 4; a null record or a null user pointer is ignored.
    f.sdk.lastFound(reinterpret_cast<const DeviceSearchRecord*>(late.data()), f.sdk.lastUser);
    f.sdk.lastFound(reinterpret_cast<const DeviceSearchRecord*>(late.data()), f.sdk.lastUser);
    f.sdk.lastFound(nullptr, f.sdk.lastUser);
    f.sdk.lastFound(reinterpret_cast<const DeviceSearchRecord*>(late.data()), nullptr);
    QTRY_COMPARE(f.list()->rowCount(), 4);
    // The count may have reached 4 before a wrong fifth row arrived, so the event loop gets
    // another 20 ms before the second look.
    QTest::qWait(20);
    QCOMPARE(f.list()->rowCount(), 4);
    QCOMPARE(f.column(3), QStringList({"UUID-1", "UUID-9", "UUID-0", "UUID-0"}));
    QCOMPARE(f.cell(3, 0), QStringLiteral("4"));
    QVERIFY(f.mapFollowsRows());
}

void tst_CTevraCfgHelperDlg::sortingAlternatesAndMapFollows()
{
    MainFixture f;
    f.sdk.records = {rec("10.0.0.1", "beta", 3600, 2048 * 1024, "U1"),
                     rec("10.0.0.2", "Alpha", 59, 900 * 1024, "U2"),
                     rec("10.0.0.3", "delta", 0, 10 * 1024, "U3"),
                     rec("10.0.0.4", "Gamma", 90061, 100 * 1024, "U4")};
    f.start();
    QTRY_VERIFY(f.searchDone());
    QVERIFY(f.mapFollowsRows());

    f.clickHeader(1);  // direction 0 -> -1: descending
    QCOMPARE(f.column(1), QStringList({"Gamma", "delta", "beta", "Alpha"}));
    QVERIFY(f.mapFollowsRows());
    f.clickHeader(1);
    QCOMPARE(f.column(1), QStringList({"Alpha", "beta", "delta", "Gamma"}));
    QVERIFY(f.mapFollowsRows());

    f.clickHeader(4);  // numeric, not text order
    QCOMPARE(f.column(3), QStringList({"U4", "U1", "U2", "U3"}));
    f.clickHeader(4);
    QCOMPARE(f.column(3), QStringList({"U3", "U2", "U1", "U4"}));
    f.clickHeader(9);
    QCOMPARE(f.column(9), QStringList({"2048 Kbyte", "900 Kbyte", "100 Kbyte", "10 Kbyte"}));
    QVERIFY(f.mapFollowsRows());

    // Column 0 changes nothing, not even the direction.
    const int dir = f.dlg->sortDirection();
    f.clickHeader(0);
    QCOMPARE(f.column(9), QStringList({"2048 Kbyte", "900 Kbyte", "100 Kbyte", "10 Kbyte"}));
    QCOMPARE(f.dlg->sortDirection(), dir);

    // The checked row's own device is what the dialogs get.
    f.list()->item(1, 0)->setCheckState(Qt::Checked);
    f.list()->item(3, 0)->setCheckState(Qt::Checked);
    f.clickHeader(2);
    std::vector<DevicePtr> devs;
    f.dlg->collectDevices(devs);
    QCOMPARE(devs.size(), std::size_t(2));
    QStringList uuids{devs[0]->uuid(), devs[1]->uuid()};
    uuids.sort();
    QCOMPARE(uuids, QStringList({"U2", "U3"}));
    for (int r = 0; r < 4; ++r)
        if (f.list()->item(r, 0)->checkState() == Qt::Checked)
            QVERIFY(f.cell(r, 3) == "U2" || f.cell(r, 3) == "U3");
    QCOMPARE(f.dlg->findChild<QLabel*>("statusLine")->text(),
             QStringLiteral("已发现 4 台设备，已勾选 2 台"));

    // The selected row, all of it, and the current cell go with their device.
    f.list()->setCurrentCell(2, 0);
    f.list()->selectRow(2);
    const QString chosen = f.cell(2, 3);
    f.clickHeader(1);
    const QModelIndexList selected = f.list()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(f.cell(selected[0].row(), 3), chosen);
    QCOMPARE(f.list()->currentRow(), selected[0].row());
}

void tst_CTevraCfgHelperDlg::checkAllToggles()
{
    MainFixture f;
    f.sdk.records = {rec("10.0.0.1", "a", 1, 1, "U1"), rec("10.0.0.2", "b", 1, 1, "U2"),
                     rec("10.0.0.3", "c", 1, 1, "U3")};
    f.start();
    QTRY_VERIFY(f.searchDone());
    auto checked = [&] {
        QList<bool> out;
        for (int r = 0; r < 3; ++r)
            out << (f.list()->item(r, 0)->checkState() == Qt::Checked);
        return out;
    };
    auto* all = f.child<QPushButton>(1004);
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(checked(), QList<bool>({true, true, true}));
    // Unchecking one row by hand does not turn the button back: the next click still unchecks
    // everything instead of completing the selection.
    f.list()->item(1, 0)->setCheckState(Qt::Unchecked);
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(checked(), QList<bool>({false, false, false}));
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(checked(), QList<bool>({true, true, true}));
}

void tst_CTevraCfgHelperDlg::webPageOnlyForDottedAddress()
{
    MainFixture f;
    f.sdk.records = {rec("10.0.0.1", "a", 1, 1, "U1"), rec("10.0.0.2/x?y", "b", 1, 1, "U2"),
                     rec("", "c", 1, 1, "U3")};
    QList<QUrl> opened;
    CUiHooks::setUrlOpenerHook([&](const QUrl& u) { opened << u; });
    f.start();
    QTRY_VERIFY(f.searchDone());
    QTableWidget* list = f.list();
    // Ascending IP text: "", "10.0.0.1", "10.0.0.2/x?y".
    for (int r = 0; r < 3; ++r) {
        const QPoint at = list->visualItemRect(list->item(r, 1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }
    // Three double clicks may open just one page. The empty address and the one with extra
    // characters behind the numbers are both refused, so text sent by a device cannot choose the
    // path of the page.
    QCOMPARE(opened, QList<QUrl>({QUrl("http://10.0.0.1")}));
    const QPoint at = list->visualItemRect(list->item(1, 4)).center();
    // The context menu event is sent by hand to the viewport, with local and global position. It
    // falls on column 4, so the page must open from a cell other than the address too.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &ev);
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[1], QUrl("http://10.0.0.1"));
    CUiHooks::setUrlOpenerHook({});
}

void tst_CTevraCfgHelperDlg::hiddenControlsOnTwelfthClick()
{
    MainFixture f;
    f.start();
    auto* label = f.child<QLabel>(1099);
    auto* build = f.child<QLabel>(1118);
    auto* mode = f.child<QComboBox>(1119);
    // Clicks 1 to 11 show nothing. Click 12 shows both controls, 13 hides them and 14 shows them
    // again: from the twelfth on each click toggles, with no new count of twelve.
    for (int i = 1; i <= 11; ++i) {
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY2(!build->isVisible() && !mode->isVisible(), qPrintable(QString::number(i)));
    }
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(build->isVisible() && mode->isVisible());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!build->isVisible() && !mode->isVisible());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(build->isVisible());
    QCOMPARE(mode->count(), 3);
    QCOMPARE(mode->itemText(0), QStringLiteral("CONFIGURATION"));
    QCOMPARE(mode->itemText(2), QStringLiteral("DEVICEMONITOR"));
}

void tst_CTevraCfgHelperDlg::closeAsksAndKeysAreSwallowed()
{
    MainFixture f;
    CTevraCfgHelperDlg& dlg = f.start();
    // The button must be enabled first. Enter on a disabled button does nothing anyway, and the
    // check below would prove nothing.
    QTRY_VERIFY(f.searchDone());
    // With the focus on a push button, a QDialog would normally press it on Enter and close on
    // Escape.
    f.child<QPushButton>(1002)->setFocus();
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(f.child<QPushButton>(1002), Qt::Key(key));
    QVERIFY(dlg.isVisible());
    QCOMPARE(f.sdk.variants.size(), std::size_t(1));  // Enter did not press "搜索"
    // The keys must not even bring up the question about leaving; that belongs to close() alone.
    QVERIFY(f.boxes.shown.empty());

    f.boxes.answers = {QMessageBox::No};
    dlg.close();
    QVERIFY(dlg.isVisible());
    QCOMPARE(f.boxes.shown.size(), std::size_t(1));
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("确定要退出吗？"));
    QCOMPARE(f.boxes.shown[0].caption, QStringLiteral("提示"));
    QCOMPARE(f.boxes.shown[0].icon, QMessageBox::Information);
    QCOMPARE(f.boxes.shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    f.boxes.answers = {QMessageBox::Yes};
    dlg.close();
    QVERIFY(!dlg.isVisible());
}

void tst_CTevraCfgHelperDlg::languageFileTexts()
{
    MainFixture f;
    f.dir.useLanguage("[main]\nbtnSearch=Search\nColumn0=No.\nColumn2=IP\ntxtStartSearch=Starting\n"
                      "txtSearching=Busy\ntxtTip=Tip\n");
    CTevraCfgHelperDlg& dlg = f.start({}, 10);
    // The caption is empty without its key, and the two spaces and the version are still added
    // behind it.
    QCOMPARE(dlg.windowTitle(), QStringLiteral("  v2.3 build 20210318"));  // no caption key
    QCOMPARE(f.child<QPushButton>(1002)->text(), QStringLiteral("Starting"));
    QCOMPARE(f.child<QLabel>(1099)->text(), QString());
    QCOMPARE(f.child<QPushButton>(1004)->text(), QString());
    QCOMPARE(f.list()->horizontalHeaderItem(0)->text(), QStringLiteral("No."));
    QCOMPARE(f.list()->horizontalHeaderItem(2)->text(), QStringLiteral("IP"));
    // Column headings of this window turn empty when the language file lacks them, unlike those of
    // the upgrade dialog, which fall back to the built-in word.
    QCOMPARE(f.list()->horizontalHeaderItem(5)->text(), QString());
    QStringList texts;
    auto* search = f.child<QPushButton>(1002);
    QObject::connect(f.dlg->findChild<QTimer*>("256"), &QTimer::timeout, search,
                     [&] { texts << search->text(); });
    QTRY_VERIFY(f.searchDone());
    // The language file supplies only the word; the count in parentheses and the dots are added to
    // it.
    QVERIFY(texts.contains("Busy(2)..."));
    QCOMPARE(f.child<QPushButton>(1002)->text(), QStringLiteral("Search"));
    f.boxes.answers = {QMessageBox::No};
    dlg.close();
    QCOMPARE(f.boxes.shown.at(0).caption, QStringLiteral("Tip"));
    QCOMPARE(f.boxes.shown.at(0).text, QStringLiteral("确定要退出吗？"));  // empty text: built-in
}

void tst_CTevraCfgHelperDlg::dialogButtons()
{
    MainFixture f;
    f.sdk.records = {rec("10.0.0.1", "a", 1, 1, "U1")};
    f.start();
    QTRY_VERIFY(f.searchDone());
    QStringList opened;
    // A modal dialog keeps the click that opened it from returning. The timer is therefore started
    // before the click and fires in the dialog's own event loop, where it notes the name and
    // closes the dialog. Started afterwards, it would never get its turn.
    auto closeModal = [&] {
        QTimer::singleShot(0, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                opened << w->objectName();
                w->close();
            }
        });
    };
    // Batch IP needs a checked row; the upgrade dialog opens regardless.
    closeModal();
    QTest::mouseClick(f.child<QPushButton>(1005), Qt::LeftButton);
    // No dialog opened, so the timer is still pending. It has to run out here, finding nothing,
    // before the next closeModal() call.
    QTest::qWait(10);
    QCOMPARE(opened, QStringList());
    closeModal();
    QTest::mouseClick(f.child<QPushButton>(1003), Qt::LeftButton);
    QCOMPARE(opened, QStringList({"136"}));
    f.list()->item(0, 0)->setCheckState(Qt::Checked);
    closeModal();
    // The same button as in the first attempt; the checked row is the only difference.
    QTest::mouseClick(f.child<QPushButton>(1005), Qt::LeftButton);
    QCOMPARE(opened, QStringList({"136", "230"}));
}

void tst_CTevraCfgHelperDlg::aboutBox()
{
    MainFixture f;
    f.start();
    auto* about = f.dlg->findChild<QAction*>("aboutAction");
    QVERIFY(about);
    QCOMPARE(about->text(), QStringLiteral("关于 TevraCfgHelper(&A)..."));
    QVERIFY(f.dlg->actions().contains(about));
    QString title, text;
    // Queued before trigger(), which does not return until the box is closed. The texts are read
    // inside the box's event loop, and the click on its button then lets trigger() come back.
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        title = w->windowTitle();
        text = w->findChild<QLabel*>("aboutText")->text();
        QTest::mouseClick(w->findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    about->trigger();
    QCOMPARE(title, QStringLiteral("关于 Lumora产测工具"));
    QCOMPARE(text, QStringLiteral("Lumora产测工具，1.0 版"));
}

void tst_CTevraCfgHelperDlg::statusLineAndCheckAllAfterNewSearch()
{
    MainFixture f;
    f.sdk.records = {rec("10.0.0.1", "a", 1, 1, "U1"), rec("10.0.0.2", "b", 1, 1, "U2"),
                     rec("10.0.0.3", "c", 1, 1, "U3")};
    f.start();
    QTRY_VERIFY(f.searchDone());
    auto* status = f.dlg->findChild<QLabel*>("statusLine");
    QCOMPARE(status->text(), QStringLiteral("已发现 3 台设备，已勾选 0 台"));
    QTest::mouseClick(f.child<QPushButton>(1004), Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("已发现 3 台设备，已勾选 3 台"));
    f.list()->item(1, 0)->setCheckState(Qt::Unchecked);
    QCOMPARE(status->text(), QStringLiteral("已发现 3 台设备，已勾选 2 台"));
    // A click on a check box reaches the item through the model.
    QAbstractItemModel* model = f.list()->model();
    model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    QCOMPARE(status->text(), QStringLiteral("已发现 3 台设备，已勾选 1 台"));
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    QCOMPARE(status->text(), QStringLiteral("已发现 3 台设备，已勾选 2 台"));
    f.dlg->batchFinished(2, 1);
    QCOMPARE(status->text(), QStringLiteral("已发现 3 台设备，已勾选 2 台    2 台成功，1 台失败"));

    // After a new search "Check all" checks the rows now shown, whatever the
    // previous list's last click was.
    QTest::mouseClick(f.child<QPushButton>(1002), Qt::LeftButton);
    QTRY_VERIFY(f.searchDone());
    QCOMPARE(f.list()->rowCount(), 3);
    QTest::mouseClick(f.child<QPushButton>(1004), Qt::LeftButton);
    for (int r = 0; r < 3; ++r)
        QCOMPARE(f.list()->item(r, 0)->checkState(), Qt::Checked);
    QVERIFY(status->text().startsWith(QStringLiteral("已发现 3 台设备，已勾选 3 台")));
}

void tst_CTevraCfgHelperDlg::englishModeShowsNoChineseWord()
{
    MainFixture f;
    // Uses the tool's own language file and not a made-up one, so a word left in Chinese there
    // makes the test fail.
    QFile::copy(QStringLiteral(TEVRA_TOOL_LANG_DIR "/en.ini"), f.dir.path("en.ini"));
    f.dir.writeSettings("[LangContext]\nlanguage=en.ini\n[upgrade]\nFilePath=/fw/a.bin\n");
    // One uptime over a day and one of zero bring up both forms of the duration text.
    f.sdk.records = {rec("10.0.0.1", "a", 90061, 4096, "U1"), rec("10.0.0.2", "b", 0, 1, "U2")};
    CTevraCfgHelperDlg& dlg = f.start();
    QTRY_VERIFY(f.searchDone());
    // Both rows are checked because the dialogs below take their devices from this window.
    QTest::mouseClick(f.child<QPushButton>(1004), Qt::LeftButton);
    dlg.batchFinished(1, 1);
    QCOMPARE(withChinese(shownTexts(&dlg)), QStringList());
    QVERIFY(shownTexts(&dlg).contains(QStringLiteral("2 devices found, 2 checked    1 done, 1 failed")));
    QCOMPARE(f.dlg->findChild<QAction*>("aboutAction")->text(), QStringLiteral("&About TevraCfgHelper..."));

    {
        // The main window itself is the device source here, where the upgrade tests use a stub.
        CDlgUpgrade up(f.sdk, f.dir.lang(), dlg);
        up.show();
        QTest::mouseClick(up.findChild<QPushButton*>("1003"), Qt::LeftButton);
        f.sdk.setUpgradeReason(0, TEVRASDK_REASON_NO_ANSWER, 30);
        // applyProgress() is called directly, so the texts change at once and need no wait. Row 0
        // fails with a reason and row 1 succeeds, which brings up the reason text and both halves
        // of the summary.
        up.applyProgress(0, 1018, -1, TEVRASDK_REASON_NO_ANSWER, 30);
        up.applyProgress(1, 1017, 100);
        QCOMPARE(withChinese(shownTexts(&up)), QStringList());
        QVERIFY(shownTexts(&up).contains(QStringLiteral("no answer within 30 s")));
        QVERIFY(shownTexts(&up).contains(QStringLiteral("1 done, 1 failed")));
        f.boxes.answers = {QMessageBox::Yes};
        up.close();
        // Message boxes are not part of the dialog's own texts, so the question asked on closing
        // is checked separately.
        QCOMPARE(withChinese({f.boxes.shown.back().text, f.boxes.shown.back().caption}), QStringList());
    }
    {
        // The call numbered 1 fails and the others succeed, so a single run with two devices shows
        // the success text, the failure text and the reason together.
        f.sdk.configResult = [](int call) { return call == 1 ? -3 : 0; };
        f.sdk.configReason = TEVRASDK_REASON_ADDRESS_IN_USE;
        CDlgBatchIP batch(f.sdk, f.dir.lang(), dlg);
        batch.show();
        QTest::mouseClick(batch.findChild<QPushButton*>("1127"), Qt::LeftButton);
        // Applying goes on after the click has returned, so the rows are read only when it has
        // ended.
        QTRY_VERIFY(!batch.isApplying());
        const QStringList texts = shownTexts(&batch);
        QCOMPARE(withChinese(texts), QStringList());
        QVERIFY2(texts.contains(QStringLiteral("Change succeeded")) &&
                     texts.contains(QStringLiteral("Change failed")) &&
                     texts.contains(QStringLiteral("address already in use")),
                 qPrintable(texts.join('|')));
    }
}

void tst_CTevraCfgHelperDlg::qtOwnTextsFollowTheLanguage()
{
    SettingsDir chinese;
    SettingsDir english;
    QFile::copy(QStringLiteral(TEVRA_TOOL_LANG_DIR "/en.ini"), english.path("en.ini"));
    english.writeSettings("[LangContext]\nlanguage=en.ini\n");
    QTranslator none;
    // Qt's own texts are English already, so nothing is installed for the English setting and the
    // result is false.
    QVERIFY(!CTevraCfgHelperApp::installQtTranslation(english.lang(), none));
    QTranslator zh;
    QVERIFY2(CTevraCfgHelperApp::installQtTranslation(chinese.lang(), zh),
             "qtbase_zh_CN.qm missing (package qt6-translations-l10n)");
    // The box is made while the translator is installed, because its buttons take their texts from
    // Qt's translation.
    QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Yes | QMessageBox::No);
    const QString yes = box.button(QMessageBox::Yes)->text();
    // The translator is taken out before the check, since a failing check leaves the function at
    // once.
    QCoreApplication::removeTranslator(&zh);
    QVERIFY2(yes.contains(QStringLiteral("是")), qPrintable(yes));
}

QTEST_MAIN(tst_CTevraCfgHelperDlg)
#include "tst_CTevraCfgHelperDlg.moc"
