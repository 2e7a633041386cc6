// The real dialogs and the real SDK against tevra-devsim on loopback: the
// start-up search, sorting, an upgrade with faults, a batch IP change and the
// search after it, and 100 search cycles without growth.
#include "CDlgBatchIP.h"
#include "CDlgUpgrade.h"
#include "CDialogWidgets.h"
#include "CTevraCfgHelperDlg.h"
#include "CTevraSdkBinding.h"
#include "CUiReceivers.h"
#include "DevsimProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

namespace {
constexpr int kFleet = 20;
QString g_net;  // this run's device network, "127.A.B."
QString ip(int host) { return g_net + QString::number(host); }

QStringList column(QTableWidget* list, int c)
{
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r)
        out << list->item(r, c)->text();
    return out;
}

// Field is matched as a line prefix and includes its colon, as in "VmRSS:". For a line "VmRSS:
// 5120 kB" the text after the prefix is trimmed to "5120 kB" and its first word gives 5120. The
// result is -1 when no line starts with the field.
long procStatusKb(const char* field)
{
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

int openFds() { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }
}  // namespace

// QtTest runs the slots in the order they are declared, and each works on what the one before left
// behind: the same simulated fleet, SDK and main window, with the device list as last sorted,
// upgraded or readdressed. Moving a slot or running one alone changes its starting state. m_sdk is
// declared before m_main because the window holds on to the binding, so the window is destroyed
// first.
class tst_DevsimLoopback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startupSearchFindsFleet();
    void sortingFollowsDevices();
    void upgradeReportsProgressAndFaults();
    void batchIpChangesAddressesThenSearchesAgain();
    void hundredSearchCyclesStayFlat();
    void cleanupTestCase();

private:
    bool mapFollowsRows() const;

    DevsimProcess m_sim;
    SettingsDir m_dir;
    MessageBoxRecorder m_boxes;
    std::unique_ptr<CTevraSdkBinding> m_sdk;
    std::unique_ptr<CTevraCfgHelperDlg> m_main;
    QStringList m_countdown;
    QString m_package;
    QStringList m_upgraded;  // addresses the upgrade test brought to the new version
};

void tst_DevsimLoopback::initTestCase()
{
    CUiReceivers::instance();
    // ip() yields bare host numbers until this is set, so it comes before the first address is
    // built.
    g_net = DevsimProcess::privatePrefix(0);
    // Faults by device index (address ip(index + 1)).
    QVERIFY(m_sim.start(kFleet, ip(1),
                        {"--reboot-ms", "300", "--seed", "11", "--fault", "wrong-password@3",
                         "--fault", "drop=40@5", "--fault", "corrupt@7", "--fault", "no-1027@1"}));
    // The port is known only once the simulator runs, and it has to be in the environment before
    // the window below starts its first search.
    qputenv("TEVRASDK_DISCOVERY_PORT", QByteArray::number(m_sim.discoveryPort()));
    m_package = m_dir.path("fw.bin");
    QVERIFY(DevsimProcess::makePackage(m_package, "V9.9.9", 256 * 1024));
    // The upgrade test types no account, password or file path into its dialog; they come from
    // these settings.
    m_dir.writeSettings(("[upgrade]\nUpgradeAccount=admin\nUpgradePassword=" + m_sim.password() +
                         "\nFilePath=" + m_package + "\n").toUtf8());

    m_sdk = std::make_unique<CTevraSdkBinding>();
    CTevraCfgHelperDlg::Options o;
    o.adapters = [] { return QStringList{"127.0.0.1"}; };
    m_main = std::make_unique<CTevraCfgHelperDlg>(*m_sdk, m_dir.lang(), o);
    m_main->show();
    auto* search = m_main->findChild<QPushButton*>("1002");
    // The first text is taken by hand, as no timer tick has happened yet. The connection is made
    // before the event loop runs again, so no tick is missed: one text here and six from ticks
    // make the seven the first test expects.
    m_countdown << search->text();
    connect(m_main->findChild<QTimer*>("256"), &QTimer::timeout, search,
            [this, search] { m_countdown << search->text(); });
}

// Checks that the window's row-to-device map agrees with the visible cells, by MAC (column 6) and
// IP (column 2). The loop catches entries pointing at the wrong row; the final size comparison
// catches rows that have no entry.
bool tst_DevsimLoopback::mapFollowsRows() const
{
    QTableWidget* list = m_main->deviceList();
    for (const auto& [row, dev] : m_main->deviceMap())
        if (dev->mac() != list->item(row, 6)->text() || dev->ip() != list->item(row, 2)->text())
            return false;
    return int(m_main->deviceMap().size()) == list->rowCount();
}

void tst_DevsimLoopback::startupSearchFindsFleet()
{
    auto* search = m_main->findChild<QPushButton*>("1002");
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 10000);
    // An exact match works only for the first search, because the recorder keeps appending during
    // later ones.
    QCOMPARE(m_countdown, QStringList({"开始搜索...", "搜索中(4)...", "搜索中(3)...", "搜索中(2)...",
                                       "搜索中(1)...", "搜索中(0)...", "搜索"}));
    QTableWidget* list = m_main->deviceList();
    QCOMPARE(list->rowCount(), kFleet);
    QStringList ips = column(list, 2);
    QStringList expectedOrder;
    // Built by counting, so .2 comes before .10; a sort by text would put .10 first.
    for (int host = 1; host <= kFleet; ++host)
        expectedOrder << ip(host);
    QCOMPARE(ips, expectedOrder);  // ascending by address number after the countdown
    // Accepts "0 min", "4h,5m,6s" and "2 day, 4h,5m,6s".
    const QRegularExpression uptime("^(0 min|(\\d+ day, )?\\d+h,\\d+m,\\d+s)$");
    for (int r = 0; r < kFleet; ++r) {
        QCOMPARE(list->item(r, 0)->text(), QString::number(r + 1));
        QVERIFY(!list->item(r, 1)->text().isEmpty());
        QVERIFY(list->item(r, 4)->text().contains(uptime));
        QVERIFY(list->item(r, 9)->text().contains(QRegularExpression("^\\d+ Kbyte$")));
    }
    QVERIFY(mapFollowsRows());
}

void tst_DevsimLoopback::sortingFollowsDevices()
{
    QTableWidget* list = m_main->deviceList();
    QHeaderView* h = list->horizontalHeader();
    auto click = [&](int c) {
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(c) + 4, 5));
    };
    // The direction of the first click is not assumed. Only the second click must give the exact
    // reverse, and the map must follow the rows both times.
    click(6);
    const QStringList first = column(list, 6);
    QVERIFY(mapFollowsRows());
    click(6);
    QStringList reversed = column(list, 6);
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(reversed, first);
    QVERIFY(mapFollowsRows());
    click(2);  // back to IP order for the dialogs below
    // The click on the IP header may have sorted descending; a second one turns it round.
    if (column(list, 2).first() != ip(1))
        click(2);
    QCOMPARE(column(list, 2).first(), ip(1));
    QVERIFY(mapFollowsRows());
}

void tst_DevsimLoopback::upgradeReportsProgressAndFaults()
{
    QTableWidget* list = m_main->deviceList();
    // The dialog takes its rows from the checked devices, so the marks are set before it is built.
    m_main->onCheckAll();  // every device
    CDlgUpgrade dlg(*m_sdk, m_dir.lang(), *m_main);
    dlg.show();
    auto* ulist = dlg.findChild<QTableWidget*>("1053");
    QCOMPARE(ulist->rowCount(), kFleet);
    QTest::mouseClick(dlg.findChild<QPushButton*>("1003"), Qt::LeftButton);

    // Final state text per device address.
    auto expected = [](const QString& addr) -> QString {
        // Fault indexes count from 0 and addresses from 1: wrong-password@3 is .4, drop=40@5 is .6
        // and corrupt@7 is .8. The fourth fault, no-1027@1, belongs to .2 and does not disturb its
        // upgrade; it shows in the batch IP test.
        if (addr == ip(4)) return QStringLiteral("升级请求失败");      // wrong password
        if (addr == ip(6)) return QStringLiteral("发送升级文件包失败");  // dropped at 40%
        if (addr == ip(8)) return QStringLiteral("设备解压文件错误");    // corrupted package
        return QStringLiteral("升级完成");
    };
    QStringList seenProgress;
    connect(ulist, &QTableWidget::itemChanged, this, [&](QTableWidgetItem* it) {
        if (it->column() == 8)
            seenProgress << it->text();
    });
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        for (int r = 0; r < kFleet; ++r)
            if (ulist->item(r, 9)->text() != expected(ulist->item(r, 3)->text()))
                return false;
        return true;
    }()), 30000);
    for (int r = 0; r < kFleet; ++r) {
        const QString addr = ulist->item(r, 3)->text();
        if (expected(addr) == "升级完成")
            QCOMPARE(ulist->item(r, 8)->text(), QStringLiteral("100%"));
        QCOMPARE(addr, list->item(r, 2)->text());  // rows in the main window's order
    }
    // A single change per row would give only 20, so a larger count means some row passed through
    // more than one value.
    QVERIFY(seenProgress.size() > kFleet);  // intermediate percentages arrived

    // Each failure says why in its row's tip; a wrong password and a dropped
    // upload read differently.
    auto tipOf = [&](const QString& addr) {
        for (int r = 0; r < kFleet; ++r)
            if (ulist->item(r, 3)->text() == addr)
                return ulist->item(r, 9)->toolTip();
        return QString();
    };
    QCOMPARE(tipOf(ip(4)), QStringLiteral("账号或密码错误"));
    QVERIFY2(tipOf(ip(6)).startsWith(QStringLiteral("连接在 ")), qPrintable(tipOf(ip(6))));
    QVERIFY(!tipOf(ip(8)).isEmpty() && tipOf(ip(8)) != tipOf(ip(4)));
    QCOMPARE(tipOf(ip(1)), QString());
    auto* status = dlg.findChild<QLabel*>("upgradeStatus");
    QCOMPARE(status->text(), QStringLiteral("17 台成功，3 台失败"));
    QCOMPARE(dlg.report().size(), std::size_t(kFleet));

    // Retry re-runs exactly the three failed rows.
    QTest::mouseClick(dlg.findChild<QPushButton*>("retryFailed"), Qt::LeftButton);
    // Read straight after the click with no waiting, so the retry has to mark its rows as running
    // within the click itself.
    QCOMPARE(dlg.runningCount(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.runningCount(), 0, 30000);
    // A retry appends to the report instead of replacing entries: 20 from the first run plus 3
    // make 23, and the retried ones sit at indexes 20 to 22.
    QCOMPARE(dlg.report().size(), std::size_t(kFleet + 3));
    // Report entries carry a serial number but no address here, so the table's serial column leads
    // back to the address.
    QMap<QString, QString> addressOfSerial;
    for (int r = 0; r < kFleet; ++r)
        addressOfSerial[ulist->item(r, 6)->text()] = ulist->item(r, 3)->text();
    QStringList retried;
    for (std::size_t i = kFleet; i < dlg.report().size(); ++i)
        retried << addressOfSerial.value(dlg.report()[i].serial);
    // The devices may finish in any order, so both lists are sorted the same way before comparing.
    retried.sort();
    QStringList failed = {ip(4), ip(6), ip(8)};
    failed.sort();
    QCOMPARE(retried, failed);

    m_boxes.answers = {QMessageBox::Yes};
    dlg.close();
    QVERIFY(!dlg.isVisible());
    // Filled from the first run's expected results. The outcome of the retry is not checked, so
    // .4, .6 and .8 stay out and 17 addresses remain.
    m_upgraded.clear();
    for (int r = 0; r < kFleet; ++r)
        if (expected(ulist->item(r, 3)->text()) == "升级完成")
            m_upgraded << ulist->item(r, 3)->text();
}

void tst_DevsimLoopback::batchIpChangesAddressesThenSearchesAgain()
{
    QTableWidget* list = m_main->deviceList();
    // The upgrade dialog went: the main list is searched again and shows the
    // new versions.
    auto* search = m_main->findChild<QPushButton*>("1002");
    // Wait for the button to go disabled first. Waiting only for enabled could succeed at once,
    // before the new search starts, and the old list would be read.
    QTRY_VERIFY(!search->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 10000);
    QCOMPARE(list->rowCount(), kFleet);
    // Without this an empty list would let the version loop below pass with nothing compared.
    QCOMPARE(m_upgraded.size(), 17);
    for (int r = 0; r < kFleet; ++r)
        if (m_upgraded.contains(list->item(r, 2)->text()))
            QCOMPARE(list->item(r, 7)->text(), QStringLiteral("V9.9.9"));

    // Devices .1, .2 (ignores 1027) and .3, in row order.
    QCOMPARE(column(list, 2).mid(0, 3), QStringList({ip(1), ip(2), ip(3)}));
    QStringList targets = {ip(1), ip(2), ip(3)};
    // Sets every row, not just the three targets, so no other device keeps a mark and gets a new
    // address.
    for (int r = 0; r < list->rowCount(); ++r)
        list->item(r, 0)->setCheckState(targets.contains(list->item(r, 2)->text()) ? Qt::Checked : Qt::Unchecked);

    {
        CDlgBatchIP dlg(*m_sdk, m_dir.lang(), *m_main);
        dlg.show();
        auto* start = dlg.findChild<CIpv4Edit*>("1125");
        QCOMPARE(start->address(), (std::array<int, 4>{127, 0, 0, 2}));
        m_boxes.shown.clear();
        // One below and one above the allowed start. Three devices starting at 252 end at 254;
        // starting at 253 they would reach 255.
        for (int d : {1, 253}) {
            start->setAddress(127, 0, 0, d);
            QTest::mouseClick(dlg.findChild<QPushButton*>("1127"), Qt::LeftButton);
        }
        QCOMPARE(m_boxes.shown.size(), std::size_t(2));
        QCOMPARE(m_boxes.shown[1].text, QStringLiteral("可以修改的IP范围 2~252"));
        // Refused starts must not count as a change.
        QVERIFY(!dlg.modified());

        // "127.A.B." splits into "127", "A", "B" and an empty last part, so indexes 1 and 2 hold
        // the run's own network.
        const QStringList net = g_net.split('.');
        start->setAddress(127, net[1].toInt(), net[2].toInt(), 101);
        QTest::mouseClick(dlg.findChild<QPushButton*>("1127"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.isApplying(), 15000);
        auto* blist = dlg.findChild<QTableWidget*>("1053");
        // Rows show the address each device was given; .2 kept its own.
        QCOMPARE(column(blist, 3), QStringList({ip(101), ip(2), ip(103)}));
        QCOMPARE(column(blist, 9), QStringList({"修改成功", "修改失败", "修改成功"}));
        dlg.close();
    }
    // Closing after an apply starts a new search in the main window.
    QTRY_VERIFY(!search->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 10000);
    const QStringList ips = column(list, 2);
    // An unchanged count shows that no device was lost or listed twice after the move.
    QCOMPARE(ips.size(), kFleet);
    // .1 became .101; .2 failed and kept its address but consumed .102; .3 became .103.
    QVERIFY(ips.contains(ip(101)) && ips.contains(ip(103)));
    QVERIFY(ips.contains(ip(2)) && !ips.contains(ip(102)));
    QVERIFY(!ips.contains(ip(1)) && !ips.contains(ip(3)));
    QVERIFY(mapFollowsRows());
}

void tst_DevsimLoopback::hundredSearchCyclesStayFlat()
{
    // The first window goes before the second is built, so only one window is searching and being
    // measured.
    m_main.reset();
    CTevraCfgHelperDlg::Options o;
    o.adapters = [] { return QStringList{"127.0.0.1"}; };
    // Six ticks of 25 ms make a countdown of about 150 ms, longer than the 120 ms search time-out.
    // With the 150 ms wait in the loop that gives the 300 ms cycle, or roughly 67 answers a
    // second.
    o.countdownTickMs = 25;
    o.searchTimeoutMs = 120;
    CTevraCfgHelperDlg dlg(*m_sdk, m_dir.lang(), o);
    dlg.show();
    auto* search = dlg.findChild<QPushButton*>("1002");
    long rss10 = 0;
    int fds10 = 0;
    int fullCycles = 0;
    for (int cycle = 1; cycle <= 100; ++cycle) {
        QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 5000);
        // Let this search's time-out pass before the next one, and keep the
        // fleet's answers under the simulator's budget per asking source
        // (128 a second): 20 answers every 300 ms or so.
        QTest::qWait(150);
        // Counts the search that has just ended. Cycle 1 sees the window's own start-up search,
        // and the click in cycle 100 starts one more, which is waited for after the loop but not
        // counted.
        if (dlg.deviceList()->rowCount() == kFleet)
            ++fullCycles;
        // The baseline is taken after ten cycles, so that what is allocated once during warm-up
        // does not look like growth.
        if (cycle == 10) {
            rss10 = procStatusKb("VmRSS:");
            fds10 = openFds();
        }
        QTest::mouseClick(search, Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 5000);
    QTest::qWait(200);
    const long rss = procStatusKb("VmRSS:");
    const int fds = openFds();
    // Printed before the checks, so the figures are in the log even when one of them fails.
    qInfo("after 10 cycles: %ld KiB, %d fds; after 100: %ld KiB, %d fds; %d of 100 searches found all %d",
          rss10, fds10, rss, fds, fullCycles, kFleet);
    QVERIFY2(fds <= fds10 + 2, "file descriptors grew over 90 searches");
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory in quarantine; its leak check
    // stands in for this one there.
    QVERIFY2(rss <= rss10 + 6 * 1024, "memory grew by more than 6 MiB over 90 searches");
#endif
    // Up to ten searches may miss a device without failing the test.
    QVERIFY(fullCycles >= 90);
}

void tst_DevsimLoopback::cleanupTestCase()
{
    // Taken down in reverse order of use: window, SDK, simulator. The window is already gone if
    // the search cycle test ran; resetting an empty pointer does nothing.
    m_main.reset();
    m_sdk.reset();
    m_sim.stop();
}

QTEST_MAIN(tst_DevsimLoopback)
#include "tst_DevsimLoopback.moc"
