// The batch IP dialog against a scripted SDK: preset, range check, the
// addresses sent, results per row in row order, the restart request.
#include "CDialogWidgets.h"
#include "CDlgBatchIP.h"
#include "CUiReceivers.h"
#include "TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

namespace {
// One dialog with everything it is built on. dlg is declared last and so destroyed first, while
// the SDK, the settings and the source it was given still exist.
struct BatchFixture {
    FakeTevraSdk sdk;
    SettingsDir dir;
    MessageBoxRecorder boxes;
    StubSource source;
    std::unique_ptr<CDlgBatchIP> dlg;

    explicit BatchFixture(int devices = 3)
    {
        for (int i = 0; i < devices; ++i) {
            const QByteArray ip = QByteArray("10.9.9.") + QByteArray::number(100 + i);
            RecordSpec s;
            s.ip = ip.constData();
            source.add(s);
        }
    }
    // Kept apart from the constructor so that a test can set the adapter text or script the SDK
    // before the dialog is built.
    CDlgBatchIP& open()
    {
        dlg = std::make_unique<CDlgBatchIP>(sdk, dir.lang(), source);
        dlg->show();
        return *dlg;
    }
    // Controls are found by their number as object name: 1053 is the list, 1125 the start address,
    // 1127 the apply button and 1128 the range label. The result is null when no child has that
    // name and type.
    template <class T> T* child(int id) const { return dlg->findChild<T*>(QString::number(id)); }
    QStringList results() const
    {
        QStringList out;
        auto* list = child<QTableWidget>(1053);
        for (int r = 0; r < list->rowCount(); ++r)
            out << list->item(r, 9)->text();
        return out;
    }
    void setStart(int a, int b, int c, int d) const { child<CIpv4Edit>(1125)->setAddress(a, b, c, d); }
    void apply() const { QTest::mouseClick(child<QPushButton>(1127), Qt::LeftButton); }
    // Reads up to the first NUL, so it relies on the zero padding; the longest dotted address has
    // 15 characters and leaves one NUL in a 16-byte field.
    static QString text(const std::vector<std::uint8_t>& req, std::size_t off)
    {
        return QString::fromLatin1(reinterpret_cast<const char*>(req.data() + off));
    }
};
}  // namespace

// Qt Test runs the private slots in the order declared, with initTestCase first, and
// presetFromAdapter once per row of its _data slot.
class tst_CDlgBatchIP : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { CUiReceivers::instance(); }
    void presetFromAdapter_data();
    void presetFromAdapter();
    void startOctetOutOfRange();
    void applySendsConsecutiveAddressesInRowOrder();
    void counterStopsAtLastHostAddress();
    void closingAfterApplyStartsNewSearch();
    void rowsShowGivenAddressAndReasons();
};

void tst_CDlgBatchIP::presetFromAdapter_data()
{
    // The preset keeps the adapter's first three numbers and ends in 2. An adapter text without
    // four numbers falls back to 192.168.1.2.
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("preset");
    QTest::newRow("adapter") << "10.0.5.77" << "10.0.5.2";
    QTest::newRow("empty") << "" << "192.168.1.2";
    QTest::newRow("three numbers") << "10.0.5" << "192.168.1.2";
}

void tst_CDlgBatchIP::presetFromAdapter()
{
    QFETCH(QString, adapter);
    QFETCH(QString, preset);
    BatchFixture f;
    f.source.adapter = adapter;
    CDlgBatchIP& dlg = f.open();
    const auto a = f.child<CIpv4Edit>(1125)->address();
    QCOMPARE(QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]), preset);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("修改IP"));
    QCOMPARE(f.child<QLabel>(1128)->text(), QStringLiteral("可以修改的IP范围 2~252"));
    QCOMPARE(f.results(), QStringList({"未修改", "未修改", "未修改"}));
    auto* list = f.child<QTableWidget>(1053);
    QCOMPARE(list->horizontalHeaderItem(8)->text(), QStringLiteral("硬件版本"));
    QCOMPARE(list->horizontalHeaderItem(9)->text(), QString());
    QCOMPARE(list->columnWidth(9), 90);
    QCOMPARE(list->item(2, 3)->text(), QStringLiteral("10.9.9.102"));
}

void tst_CDlgBatchIP::startOctetOutOfRange()
{
    BatchFixture f;
    f.open();
    // 1 and 253 lie just outside both ends of 2~252. Each attempt must show a box and send
    // nothing.
    for (int d : {1, 253, 0}) {
        f.setStart(192, 168, 1, d);
        f.apply();
    }
    QCOMPARE(f.boxes.shown.size(), std::size_t(3));
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("可以修改的IP范围 2~252"));
    QCOMPARE(f.boxes.shown[0].caption, QStringLiteral("提示"));
    QCOMPARE(f.boxes.shown[0].icon, QMessageBox::Critical);
    QVERIFY(f.sdk.configs.empty());
    QCOMPARE(f.results(), QStringList({"未修改", "未修改", "未修改"}));
    QVERIFY(!f.dlg->modified());
}

void tst_CDlgBatchIP::applySendsConsecutiveAddressesInRowOrder()
{
    BatchFixture f;
    // Set before the click, so that the very first call already blocks at the gate.
    f.sdk.configGated = true;
    // Calls count from 0, so only the second row times out; the third shows that a failure does
    // not end the batch.
    f.sdk.configResult = [](int call) { return call == 1 ? TEVRASDK_E_TIMEOUT : 0; };
    f.open();
    f.setStart(192, 168, 1, 2);

    f.apply();
    // The click has returned although the first call is still blocked, so the running state can be
    // checked here.
    QVERIFY(f.dlg->isApplying());
    QVERIFY(!f.child<QPushButton>(1127)->isEnabled());
    QVERIFY(f.dlg->findChild<QProgressBar*>("applyProgress")->isVisible());
    // While a call blocks, the window runs its event loop and each row shows
    // its result as soon as its own call returns, in row order.
    const QStringList steps[] = {{"修改成功", "未修改", "未修改"},
                                 {"修改成功", "修改失败", "未修改"},
                                 {"修改成功", "修改失败", "修改成功"}};
    for (std::size_t call = 0; call < 3; ++call) {
        QTRY_COMPARE(f.sdk.configSnapshot().size(), call + 1);
        // The call is already recorded but held at the gate. The short wait gives a result shown
        // too early the time to appear, which the next comparison would catch.
        QTest::qWait(20);
        QCOMPARE(f.results(), call ? steps[call - 1] : QStringList({"未修改", "未修改", "未修改"}));
        f.sdk.configGate.release();
        QTRY_COMPARE(f.results(), steps[call]);
    }
    QTRY_VERIFY(!f.dlg->isApplying());
    QVERIFY(f.child<QPushButton>(1127)->isEnabled());
    // No further releases follow, so with the gate left on the second apply below would block for
    // good.
    f.sdk.configGated = false;

    const auto configs = f.sdk.configSnapshot();
    QCOMPARE(configs.size(), std::size_t(3));
    for (std::size_t i = 0; i < 3; ++i) {
        // Compares addresses, not contents: the handle must be the source's own entry.
        QCOMPARE(configs[i].device, f.source.devices[i].get());
        QCOMPARE(configs[i].command, 1027);
        QCOMPARE(configs[i].request.size(), std::size_t(488));
        QCOMPARE(configs[i].timeoutMs, 2000);
        // The request starts at record byte 4, so the address at record byte 12 lands at 8 and the
        // gateway at 28 lands at 24.
        QCOMPARE(BatchFixture::text(configs[i].request, 8), QStringLiteral("192.168.1.%1").arg(2 + i));
        QCOMPARE(BatchFixture::text(configs[i].request, 24), QStringLiteral("192.168.1.1"));
        // Everything else is the device's record as it came.
        QCOMPARE(std::memcmp(configs[i].request.data() + 40, f.source.devices[i]->bytes + 44, 448), 0);
    }
    QVERIFY(f.dlg->modified());

    // Applying again renumbers from the address then in the control.
    f.setStart(10, 1, 1, 100);
    // These are calls 3 to 5, so the scripted timeout does not recur. The third row gets 100 + 2 =
    // 102.
    f.apply();
    QTRY_VERIFY(!f.dlg->isApplying());
    QCOMPARE(BatchFixture::text(f.sdk.configSnapshot().back().request, 8), QStringLiteral("10.1.1.102"));
}

void tst_CDlgBatchIP::counterStopsAtLastHostAddress()
{
    // Seven devices from .250 use up .250 to .254 after five calls. The last two rows must fail
    // without a call, and the start itself passes the range check because 250 is below 252.
    BatchFixture f(7);
    f.open();
    f.setStart(10, 0, 5, 250);
    f.apply();
    QTRY_VERIFY(!f.dlg->isApplying());
    const auto configs = f.sdk.configSnapshot();
    QCOMPARE(configs.size(), std::size_t(5));
    QCOMPARE(BatchFixture::text(configs.back().request, 8), QStringLiteral("10.0.5.254"));
    QCOMPARE(f.results(), QStringList({"修改成功", "修改成功", "修改成功", "修改成功", "修改成功",
                                       "修改失败", "修改失败"}));
}

void tst_CDlgBatchIP::closingAfterApplyStartsNewSearch()
{
    {
        BatchFixture f;
        CDlgBatchIP& dlg = f.open();
        // Escape must not close the window; the close call below does.
        QTest::keyClick(f.child<QPushButton>(1127), Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
        dlg.close();  // no question
        QVERIFY(!dlg.isVisible());
        QVERIFY(f.boxes.shown.empty());
        // Destroying the dialog before reading the count also catches a search requested during
        // destruction.
        f.dlg.reset();
        QCOMPARE(f.source.searchRequests, 0);
    }
    {
        BatchFixture f;
        // 50 ms per call keeps the batch running when close is called.
        f.sdk.configDelayMs = 50;
        CDlgBatchIP& dlg = f.open();
        f.apply();
        dlg.close();  // waits for the apply to end
        QVERIFY(dlg.isVisible());
        QTRY_VERIFY(!dlg.isVisible());
        // Closing is put off, not turned into a cancel: all three devices were still configured.
        QCOMPARE(f.sdk.configSnapshot().size(), std::size_t(3));
        f.dlg.reset();
        QCOMPARE(f.source.searchRequests, 1);
    }
}

void tst_CDlgBatchIP::rowsShowGivenAddressAndReasons()
{
    BatchFixture f(3);
    f.sdk.configResult = [](int call) { return call == 1 ? -3 : 0; };
    // Asked for when a call fails; here only call 1 does, so the text belongs to the second row
    // alone.
    f.sdk.configReason = TEVRASDK_REASON_ADDRESS_IN_USE;
    CDlgBatchIP& dlg = f.open();
    f.setStart(10, 9, 9, 20);
    f.apply();
    QTRY_VERIFY(!dlg.isApplying());
    auto* list = f.child<QTableWidget>(1053);
    QCOMPARE(f.results(), QStringList({"修改成功", "修改失败", "修改成功"}));
    // The address each device was given; the old one in the tip.
    QCOMPARE(list->item(0, 3)->text(), QStringLiteral("10.9.9.20"));
    QCOMPARE(list->item(0, 3)->toolTip(), QStringLiteral("原地址 10.9.9.100"));
    QCOMPARE(list->item(1, 3)->text(), QStringLiteral("10.9.9.101"));  // failed: unchanged
    QCOMPARE(list->item(1, 9)->toolTip(), QStringLiteral("地址已被占用"));
    // The failed row used up .21, so the third device gets 20 + 2 = 22 rather than moving up.
    QCOMPARE(list->item(2, 3)->text(), QStringLiteral("10.9.9.22"));  // the gap stays
    QCOMPARE(f.source.batches, (std::vector<std::pair<int, int>>{{2, 1}}));
    QCOMPARE(dlg.findChild<QLabel*>("batchStatus")->text(), QStringLiteral("2 台成功，1 台失败"));

    // One report line per device and apply, in the log and the export.
    f.apply();
    // The second batch has calls 3 to 5, which all succeed. The report appends, 3 rows times 2
    // applies, so entry 1 is still the first batch's failure.
    QTRY_VERIFY(!dlg.isApplying());
    QCOMPARE(dlg.report().size(), std::size_t(6));
    QCOMPARE(dlg.report()[1].before, QStringLiteral("10.9.9.101"));
    // A failed row records the address that was tried, although the device kept its old one.
    QCOMPARE(dlg.report()[1].after, QStringLiteral("10.9.9.21"));
    QCOMPARE(dlg.report()[1].reason, QStringLiteral("地址已被占用"));
    QFile log(f.dir.path("TevraCfgHelper-report.csv"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // One heading line plus six results, each ended by CRLF.
    QCOMPARE(log.readAll().count("\r\n"), 1 + 6);
    const QString out = f.dir.path("ip.csv");
    // Answers the file chooser with a fixed path. The lambda refers to the local out, so the hook
    // is cleared right after the click.
    CUiHooks::setSaveChooserHook([&] { return out; });
    QTest::mouseClick(dlg.findChild<QPushButton*>("exportReport"), Qt::LeftButton);
    CUiHooks::setSaveChooserHook({});
    QFile exported(out);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QByteArray csv = exported.readAll();
    QCOMPARE(csv.count("\r\n"), 1 + 6);
    QVERIFY(csv.contains(",address,aa:bb:cc:dd:ee:ff,uuid,cam,10.9.9.100,10.9.9.20,"));
}

// Supplies a main with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_CDlgBatchIP)
#include "tst_CDlgBatchIP.moc"
