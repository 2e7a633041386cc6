// The upgrade dialog against a scripted SDK: rows, uploads, progress and
// state texts, the empty-path message, closing, and reports after closing.
#include "CDlgUpgrade.h"
#include "CUiReceivers.h"
#include "TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <fstream>

namespace {
// Members are destroyed in reverse order, so dlg goes first, while the SDK, settings folder and
// device source it was built from still exist. Tests that need another order of events reset dlg
// themselves.
struct UpgradeFixture {
    FakeTevraSdk sdk;
    SettingsDir dir;
    MessageBoxRecorder boxes;
    StubSource source;
    std::unique_ptr<CDlgUpgrade> dlg;

    // These two records become row 0 and row 1 of the list and upload index 0 and 1. A test that
    // wants other rows changes source.devices before it calls open().
    UpgradeFixture()
    {
        RecordSpec a;
        a.ip = "10.0.0.11";
        a.name = "cam-a";
        a.hardware = "IPC-B2";
        // Four different bytes make the byte order visible: the upload test expects them as D4 C3
        // B2 A1 at the start of the request.
        a.port = 0xA1B2C3D4;
        RecordSpec b;
        b.ip = "10.0.0.12";
        b.name = "cam-b";
        b.hardware = "NVR";
        // The type text differs from the hardware text, which proves that column 2 is filled from
        // the type: row 1 must show "Recorder" and not "NVR".
        b.type = "Recorder";
        source.add(a);
        source.add(b);
    }
    // Settings, language file and devices have to be in place before this call when a test checks
    // presets or rows. A second call would replace the dialog of the first.
    CDlgUpgrade& open()
    {
        dlg = std::make_unique<CDlgUpgrade>(sdk, dir.lang(), source);
        dlg->show();
        return *dlg;
    }
    // The controls carry their decimal id as object name. An id that matches no control of type T
    // gives null, which the callers here dereference without a check.
    template <class T> T* child(int id) const { return dlg->findChild<T*>(QString::number(id)); }
    QString cell(int r, int c) const { return child<QTableWidget>(1053)->item(r, c)->text(); }
    void click(int id) const { QTest::mouseClick(child<QPushButton>(id), Qt::LeftButton); }
};
}  // namespace

class tst_CDlgUpgrade : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the first instance() call comes from the
    // main thread, ahead of every dialog and of the threads in the storm test.
    void initTestCase() { CUiReceivers::instance(); }
    void fillsRowsAndPresets();
    void uploadsAndProgressTexts();
    void emptyPathOnlyShowsMessage();
    void languageFileStateTexts();
    void browseRemembersPathOnlyWithSettingsFile();
    void closeAsksAndLateReportsAreDropped();
    void batchEndsWithReasonsAndRetriesOnlyFailedRows();
    void reportLogAndCsvExport();
    void refusedBeforeAnyUpload();
    void closingWhileUploadingSaysWhatHappens();
    void statusStormKeepsMemoryFlatAndUiAnswering();
};

void tst_CDlgUpgrade::fillsRowsAndPresets()
{
    UpgradeFixture f;
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\nUpgradeAccount=op\nUpgradePassword=pw\n");
    CDlgUpgrade& dlg = f.open();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("设备升级"));
    auto* list = f.child<QTableWidget>(1053);
    QCOMPARE(list->rowCount(), 2);
    const QStringList row0 = {"1", "cam-a", "IPC", "10.0.0.11", "192.168.1.1", "aa:bb:cc:dd:ee:ff",
                              "uuid", "V1.0", "0%", ""};
    for (int c = 0; c < 10; ++c)
        QCOMPARE(f.cell(0, c), row0[c]);
    QCOMPARE(f.cell(1, 2), QStringLiteral("Recorder"));
    const QStringList headers = {"序号", "设备名称", "设备类型", "IP地址", "网关", "MAC地址",
                                 "设备UUID", "软件版本", "升级进度", "升级状态"};
    const int widths[] = {50, 120, 100, 100, 100, 130, 130, 140, 80, 150};
    for (int c = 0; c < 10; ++c) {
        QCOMPARE(list->horizontalHeaderItem(c)->text(), headers[c]);
        QVERIFY(list->columnWidth(c) >= widths[c]);  // wider only where a text needs it
    }
    QCOMPARE(f.child<QLineEdit>(1055)->text(), QStringLiteral("/fw/a.bin"));
    QVERIFY(f.child<QLineEdit>(1055)->isReadOnly());
    QCOMPARE(f.child<QLineEdit>(1031)->text(), QStringLiteral("op"));
    // open() has already shown the window, so a false isVisible() here means hidden fields and not
    // an unshown dialog. They still hold the account and password from the settings.
    QVERIFY(!f.child<QLineEdit>(1031)->isVisible() && !f.child<QLineEdit>(1032)->isVisible());
    QCOMPARE(f.child<QLineEdit>(1032)->echoMode(), QLineEdit::Password);
    QCOMPARE(f.child<QLabel>(1102)->text(), QStringLiteral("升级包:"));
    // No button has been clicked yet: the credentials reach the SDK through opening the dialog
    // alone.
    QCOMPARE(f.sdk.account, std::string("op"));
    QCOMPARE(f.sdk.password, std::string("pw"));
}

void tst_CDlgUpgrade::uploadsAndProgressTexts()
{
    UpgradeFixture f;
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\nUpgradeAccount=a-very-long-acco\n");
    f.open();
    f.click(1003);
    QCOMPARE(f.sdk.uploads.size(), std::size_t(2));
    for (unsigned i = 0; i < 2; ++i) {
        const auto& u = f.sdk.uploads[i];
        QCOMPARE(u.index, i);
        QCOMPARE(u.path, std::string("/fw/a.bin"));
        QVERIFY(u.user);
        // The account fills its 16 bytes at offset 20 completely, leaving no room for a closing
        // zero, so the length is given explicitly. Reading up to a zero byte would run into
        // whatever follows.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(u.request.data() + 20), 16),
                 QByteArray("a-very-long-acco"));
    }
    // Without a length QByteArray reads up to the first zero, so this also checks that the
    // address, which starts at offset 4, is terminated.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.sdk.uploads[1].request.data() + 4)),
             QByteArray("10.0.0.12"));
    QCOMPARE(std::memcmp(f.sdk.uploads[0].request.data(), "\xD4\xC3\xB2\xA1", 4), 0);

    struct Report { unsigned upload; int status, percent; int row; const char* progress; const char* state; };
    // The rows of this table build on each other and must stay in order. A percent of -1 keeps the
    // last progress: row 0 goes to 50%, then 73%, and still shows 73% after the two later reports
    // without a percent. The state text is replaced every time, even after a failure, and an
    // unknown code such as 1100 empties it.
    const Report reports[] = {
        {0, 1011, 50, 0, "50%", "正在发送升级包"},
        {1, 1016, -1, 1, "0%", "升级中..."},          // no percent: column 8 unchanged
        {1, 1003, -1, 1, "0%", "升级请求失败"},        // refused credentials
        {0, 1010, 73, 0, "73%", "发送升级文件包失败"},  // dropped connection
        {0, 1015, -1, 0, "73%", "设备解压文件错误"},
        {1, 1017, 100, 1, "100%", "升级完成"},
        {0, 1100, -1, 0, "73%", ""},                  // not a state code
    };
    // The wait is on the state text only. Progress is then compared at once, so both cells have to
    // be up to date when the state text appears.
    for (const Report& r : reports) {
        f.sdk.report(f.sdk.uploads[r.upload], r.status, r.percent);
        QTRY_COMPARE(f.cell(r.row, 9), QString::fromUtf8(r.state));
        QCOMPARE(f.cell(r.row, 8), QString::fromUtf8(r.progress));
    }
    // An index past the list is ignored.
    FakeTevraSdk::Upload stray = f.sdk.uploads[0];
    // There are only rows 0 and 1. Were index 7 applied to row 0 by mistake, its state, left empty
    // by code 1100, would turn into the text for 1017.
    stray.index = 7;
    f.sdk.report(stray, 1017, 100);
    // Nothing visible is expected, so there is no condition to wait for. The event loop runs for
    // 20 ms to give a queued report the chance to do harm.
    QTest::qWait(20);
    QCOMPARE(f.cell(0, 9), QString());

    // Clicking again starts every upload again.
    f.click(1003);
    // Both rows had already ended, so the click starts two more uploads, 2 + 2 = 4. While rows are
    // still uploading a click adds none, as the batch test shows.
    QCOMPARE(f.sdk.uploads.size(), std::size_t(4));
}

void tst_CDlgUpgrade::emptyPathOnlyShowsMessage()
{
    UpgradeFixture f;
    // Now both the path and the devices are lacking. Just one box may appear, and it must be the
    // one about the path: that check comes before the one for checked rows.
    f.source.devices.clear();
    f.open();
    QCOMPARE(f.child<QTableWidget>(1053)->rowCount(), 0);
    f.click(1003);
    QVERIFY(f.sdk.uploads.empty());
    QCOMPARE(f.boxes.shown.size(), std::size_t(1));
    QVERIFY(f.boxes.shown[0].text.startsWith(QStringLiteral("请确保已选择正确的升级文件包")));
    QCOMPARE(f.boxes.shown[0].caption, QStringLiteral("错误"));
    QCOMPARE(f.boxes.shown[0].icon, QMessageBox::Critical);
    QCOMPARE(f.boxes.shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void tst_CDlgUpgrade::languageFileStateTexts()
{
    UpgradeFixture f;
    f.dir.useLanguage("[upgrade]\ncaption=Upgrade\nbtnBrowse=Browse\nColumn8=Progress\nUpgrade1017=Done\n");
    // The settings file is written here as a whole, so it names the language file again next to
    // the package path. Without the [LangContext] entry the dialog would have no reason to read
    // lang.ini.
    f.dir.writeFile("TevraCfgHelper.ini", "[LangContext]\nlanguage=lang.ini\n[upgrade]\nFilePath=/fw/b.bin\n");
    CDlgUpgrade& dlg = f.open();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Upgrade"));
    QCOMPARE(f.child<QPushButton>(1056)->text(), QStringLiteral("Browse"));
    // With a language file in use, a button whose key is absent gets an empty text. The column
    // headings differ: heading 9 has no key either and falls back to the built-in word.
    QCOMPARE(f.child<QPushButton>(1003)->text(), QString());
    QCOMPARE(f.child<QTableWidget>(1053)->horizontalHeaderItem(8)->text(), QStringLiteral("Progress"));
    QCOMPARE(f.child<QTableWidget>(1053)->horizontalHeaderItem(9)->text(), QStringLiteral("升级状态"));
    QCOMPARE(dlg.stateText(1017), QStringLiteral("Done"));
    QCOMPARE(dlg.stateText(1016), QString());  // key missing: empty, no built-in text
    f.click(1003);
    f.sdk.report(f.sdk.uploads[0], 1017, 100);
    QTRY_COMPARE(f.cell(0, 9), QStringLiteral("Done"));
}

void tst_CDlgUpgrade::browseRemembersPathOnlyWithSettingsFile()
{
    UpgradeFixture f;
    QString next = f.dir.path("fw1.bin");
    // The hook holds a reference to next, so assigning to next scripts what the following click on
    // the browse button will choose.
    CUiHooks::setFileChooserHook([&] { return next; });
    f.open();
    f.click(1056);
    QCOMPARE(f.child<QLineEdit>(1055)->text(), f.dir.path("fw1.bin"));
    // Choosing a package changes the field on screen, but the path is stored only if a settings
    // file is already there, as the second half of the test shows.
    QVERIFY(!f.dir.lang().settingsFileExists());  // not created

    f.dir.writeSettings("[upgrade]\nUpgradeAccount=admin\n");
    next = f.dir.path("fw2.bin");
    f.click(1056);
    QCOMPARE(f.dir.lang().setting("upgrade", "FilePath"), f.dir.path("fw2.bin"));
    next.clear();  // cancelled: nothing changes
    f.click(1056);
    QCOMPARE(f.child<QLineEdit>(1055)->text(), f.dir.path("fw2.bin"));
    // The hook refers to a local variable and has to be removed before that variable goes out of
    // scope.
    CUiHooks::setFileChooserHook({});
}

void tst_CDlgUpgrade::closeAsksAndLateReportsAreDropped()
{
    UpgradeFixture f;
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\n");
    CDlgUpgrade& dlg = f.open();
    // QDialog closes on Escape by default. The key goes to the button and would travel up to the
    // dialog from there, so the window staying open shows that the dialog holds the key back.
    QTest::keyClick(f.child<QPushButton>(1003), Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
    f.boxes.answers = {QMessageBox::No};
    dlg.close();
    QVERIFY(dlg.isVisible());
    QCOMPARE(f.boxes.shown.at(0).text, QStringLiteral("确定要退出升级过程吗？"));
    QCOMPARE(f.boxes.shown.at(0).caption, QStringLiteral("退出提示"));
    QCOMPARE(f.boxes.shown.at(0).icon, QMessageBox::Warning);
    // Uploads must be running when the dialog is closed, otherwise there would be no late report
    // to send.
    f.click(1003);
    f.boxes.answers = {QMessageBox::Yes};
    dlg.close();
    QVERIFY(!dlg.isVisible());

    // Reports posted before and after the dialog goes find nothing to touch.
    const auto upload = f.sdk.uploads.at(0);
    // The window is closed but the object still exists, so this report may be left waiting for it.
    // The report after reset() arrives when the object is gone as well.
    f.sdk.report(upload, 1011, 10);
    f.dlg.reset();
    // Two rows were uploading, yet one cancel is expected, carrying the user pointer handed over
    // with the upload. It has to happen during destruction, because the pointer is useless to the
    // SDK afterwards.
    QCOMPARE(f.sdk.cancelled, std::vector<void*>{upload.user});
    f.sdk.report(upload, 1017, 100);
    QTest::qWait(20);
}

namespace {
// The failure reason is held in the tool tip of the state cell, while the cell text keeps the
// general state.
QString tipOf(const UpgradeFixture& f, int row)
{
    return f.child<QTableWidget>(1053)->item(row, 9)->toolTip();
}

// A file that cannot be opened gives an empty list, so the size checks of the callers fail before
// they index it. Empty parts are skipped, which keeps the final line break from counting as a
// line.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Resident memory of this process in KiB.
long rssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        // Skips the rest of the line, so that the next read of key gets the first word of the
        // following line and not a value.
        in.ignore(1 << 12, '\n');
    }
    return -1;
}
}  // namespace

void tst_CDlgUpgrade::batchEndsWithReasonsAndRetriesOnlyFailedRows()
{
    UpgradeFixture f;
    RecordSpec c;
    c.ip = "10.0.0.13";
    f.source.add(c);
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\n");
    CDlgUpgrade& dlg = f.open();
    auto* retry = dlg.findChild<QPushButton*>("retryFailed");
    auto* status = dlg.findChild<QLabel*>("upgradeStatus");
    QVERIFY(!retry->isEnabled());

    f.click(1003);
    QCOMPARE(f.sdk.uploads.size(), std::size_t(3));
    // A second click while every row uploads starts nothing twice.
    f.click(1003);
    QCOMPARE(f.sdk.uploads.size(), std::size_t(3));
    QCOMPARE(dlg.runningCount(), 3);

    // The reason is scripted per upload index and before the report it belongs to. The 42 given
    // here is the percent that the tool tip of row 1 has to name.
    f.sdk.setUpgradeReason(1, TEVRASDK_REASON_DROPPED, 42);
    f.sdk.setUpgradeReason(2, TEVRASDK_REASON_AUTH, 0);
    f.sdk.report(f.sdk.uploads[0], 1017, 100);
    f.sdk.report(f.sdk.uploads[1], 1010, 42);
    QTRY_COMPARE(tipOf(f, 1), QStringLiteral("连接在 42% 时断开"));
    QVERIFY(!retry->isEnabled());  // a row still uploads
    // The source hears of a batch only when its last row has ended. Here row 2 is still uploading.
    QVERIFY(f.source.batches.empty());
    f.sdk.report(f.sdk.uploads[2], 1003, -1);
    QTRY_COMPARE(tipOf(f, 2), QStringLiteral("账号或密码错误"));
    // The state texts stay the original ones; a wrong password and a dropped
    // connection no longer read alike.
    QCOMPARE(f.cell(1, 9), QStringLiteral("发送升级文件包失败"));
    QCOMPARE(f.cell(2, 9), QStringLiteral("升级请求失败"));
    QCOMPARE(tipOf(f, 0), QString());
    QCOMPARE(status->text(), QStringLiteral("1 台成功，2 台失败"));
    // Each pair is succeeded and failed, so one batch with 1 and 2. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    QCOMPARE(f.source.batches, (std::vector<std::pair<int, int>>{{1, 2}}));
    QVERIFY(retry->isEnabled());

    // Retry re-runs exactly the failed rows.
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(f.sdk.uploads.size(), std::size_t(5));
    // A retried upload keeps the index of its row, 1 and 2 here, and is not counted from 0 again.
    // Reports would otherwise land in the wrong rows.
    QCOMPARE(f.sdk.uploads[3].index, 1u);
    QCOMPARE(f.sdk.uploads[4].index, 2u);
    QCOMPARE(tipOf(f, 1), QString());
    QVERIFY(!retry->isEnabled());
    f.sdk.report(f.sdk.uploads[3], 1017, 100);
    f.sdk.setUpgradeReason(2, TEVRASDK_REASON_NO_ANSWER, 30);
    f.sdk.report(f.sdk.uploads[4], 1018, -1);
    QTRY_COMPARE(tipOf(f, 2), QStringLiteral("30 秒内无应答"));
    // The counts cover the retried batch alone: rows 1 and 2 give one success and one failure. Row
    // 0 succeeded earlier and is not added, or the text would say 2.
    QCOMPARE(status->text(), QStringLiteral("1 台成功，1 台失败"));
    QCOMPARE(f.source.batches.back(), std::make_pair(1, 1));
    QCOMPARE(dlg.phase(0), CDlgUpgrade::Phase::Done);
    QCOMPARE(dlg.phase(1), CDlgUpgrade::Phase::Done);
    QCOMPARE(dlg.phase(2), CDlgUpgrade::Phase::Failed);

    // The SDK refusing to queue an upload fails the row at once.
    f.sdk.upgradeResult = -4;
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(dlg.phase(2), CDlgUpgrade::Phase::Failed);
    QCOMPARE(tipOf(f, 2), QStringLiteral("升级未能开始"));
    QCOMPARE(f.cell(2, 9), QStringLiteral("升级请求发送失败"));
}

void tst_CDlgUpgrade::reportLogAndCsvExport()
{
    UpgradeFixture f;
    f.source.devices.clear();
    RecordSpec a;
    a.name = "=cmd|calc, \"x\"";  // from the network: must stay text in a spreadsheet
    a.mac = "00:11:22:33:44:01";
    a.uuid = "SN-1";
    a.software = "V1.0";
    f.source.add(a);
    RecordSpec b;
    b.mac = "00:11:22:33:44:02";
    b.uuid = "SN-2";
    f.source.add(b);
    const QString package = f.dir.path("fw.bin");
    QByteArray header(64, '\0');
    // Every replace puts in as many bytes as it takes out, so the header stays 64 bytes long. The
    // zeros around "V3.3.0" end the version text, which later appears in the column "new" of the
    // report.
    header.replace(0, 4, "TVFW");
    header[4] = 64;
    header.replace(8, 6, "V3.3.0");
    f.dir.writeFile("fw.bin", header + QByteArray(100, 'x'));
    f.dir.writeSettings(("[upgrade]\nFilePath=" + package + "\n").toUtf8());
    CDlgUpgrade& dlg = f.open();
    auto* exportButton = dlg.findChild<QPushButton*>("exportReport");
    QVERIFY(!exportButton->isEnabled());

    for (int batch = 0; batch < 2; ++batch) {
        f.click(1003);
        // Each click adds two uploads at the end, so the current batch starts at 0 in the first
        // round and at 2 in the second.
        const std::size_t first = f.sdk.uploads.size() - 2;
        f.sdk.setUpgradeReason(unsigned(1), TEVRASDK_REASON_REJECTED, 0);
        f.sdk.report(f.sdk.uploads[first], 1017, 100);
        f.sdk.report(f.sdk.uploads[first + 1], 1015, -1);
        // The next round must not click before both rows have ended, because a click during an
        // upload starts nothing and the indices above would be wrong.
        QTRY_COMPARE(dlg.runningCount(), 0);
    }
    const QStringList log = readLines(f.dir.path("TevraCfgHelper-report.csv"));
    QCOMPARE(log.size(), 1 + 4);  // header, then one line per device per batch
    QCOMPARE(log[0], QStringLiteral("time,batch,mac,serial,name,old,new,result,state,reason"));
    // The comma puts the name in quotes, its inner quotes are doubled, and an apostrophe in front
    // keeps the leading "=" from being read as a formula. The line ends with a comma since a
    // success has no reason.
    QVERIFY2(log[1].contains(QStringLiteral(",upgrade,00:11:22:33:44:01,SN-1,\"'=cmd|calc, \"\"x\"\"\",V1.0,V3.3.0,成功,升级完成,")),
             qPrintable(log[1]));
    // The column "new" gives the version of the package even for a failed device, so the result
    // has to be read along with it.
    QVERIFY2(log[2].endsWith(QStringLiteral(",upgrade,00:11:22:33:44:02,SN-2,cam,V1.0,V3.3.0,失败,设备解压文件错误,设备拒绝了升级包")),
             qPrintable(log[2]));

    QVERIFY(exportButton->isEnabled());
    const QString out = f.dir.path("export.csv");
    CUiHooks::setSaveChooserHook([&] { return out; });
    QTest::mouseClick(exportButton, Qt::LeftButton);
    CUiHooks::setSaveChooserHook({});
    QCOMPARE(readLines(out), log);
}

void tst_CDlgUpgrade::refusedBeforeAnyUpload()
{
    {
        // No row checked: the dialog says so once the path is there.
        UpgradeFixture f;
        f.source.devices.clear();
        f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\n");
        f.open();
        f.click(1003);
        QCOMPARE(f.boxes.shown.size(), std::size_t(1));
        QVERIFY(f.boxes.shown[0].text.startsWith(QStringLiteral("没有勾选任何设备")));
    }
    // A password or account past 16 bytes would fail every device: refused.
    const QByteArray settings[] = {
        "[upgrade]\nFilePath=/fw/a.bin\nUpgradePassword=seventeen-bytes!!\n",
        "[upgrade]\nFilePath=/fw/a.bin\nUpgradeAccount=\xe7\xae\xa1\xe7\x90\x86\xe5\x91\x98\xe8\xb4\xa6\xe5\x8f\xb7\xe4\xb8\x80\xe4\xba\x8c\n",
    };
    // The password has 17 characters of one byte each. The account has just 7 characters but takes
    // 21 bytes in UTF-8, so it is refused only if the limit counts bytes and not characters.
    for (const QByteArray& text : settings) {
        UpgradeFixture f;
        f.dir.writeSettings(text);
        f.open();
        f.click(1003);
        QVERIFY(f.sdk.uploads.empty());
        QCOMPARE(f.boxes.shown.size(), std::size_t(1));
        QVERIFY2(f.boxes.shown[0].text.contains(QStringLiteral("超过 16 字节")),
                 qPrintable(f.boxes.shown[0].text));
    }
    {
        // Typed into the field: cut back at once, with the message.
        UpgradeFixture f;
        f.open();
        auto* pw = f.child<QLineEdit>(1032);
        // The field is hidden by default and is shown here so that it can take typed keys.
        pw->show();
        // Of the 19 characters the first 16 fit; X, Y and Z are each cut off again. The message
        // appears during typing, with no click on the upgrade button.
        QTest::keyClicks(pw, QStringLiteral("0123456789abcdefXYZ"));
        QCOMPARE(pw->text(), QStringLiteral("0123456789abcdef"));
        QVERIFY(!f.boxes.shown.empty());
        QVERIFY(f.boxes.shown[0].text.startsWith(QStringLiteral("密码超过 16 字节")));
    }
}

void tst_CDlgUpgrade::closingWhileUploadingSaysWhatHappens()
{
    UpgradeFixture f;
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\n");
    CDlgUpgrade& dlg = f.open();
    f.click(1003);
    // One of the two rows ends, so the question on closing must name the 1 device left and not
    // both.
    f.sdk.report(f.sdk.uploads[0], 1017, 100);
    QTRY_COMPARE(dlg.runningCount(), 1);
    f.boxes.answers = {QMessageBox::No};
    dlg.close();
    QVERIFY(dlg.isVisible());
    const QString q = f.boxes.shown.at(0).text;
    QVERIFY2(q.startsWith(QStringLiteral("还有 1 台设备正在升级")) && q.contains(QStringLiteral("继续")),
             qPrintable(q));
    f.boxes.answers = {QMessageBox::Yes};
    dlg.close();
    QVERIFY(!dlg.isVisible());
    // Closing only hides the window. The new search is requested when the dialog object is
    // destroyed, one line further down.
    QCOMPARE(f.source.searchRequests, 0);
    f.dlg.reset();
    // The list refreshes, and the record says which device was left uploading.
    QCOMPARE(f.source.searchRequests, 1);
    const QStringList log = readLines(f.dir.path("TevraCfgHelper-report.csv"));
    // The header, the finished row 0 and the abandoned row 1 make three lines.
    QCOMPARE(log.size(), 3);
    QVERIFY2(log[2].contains(QStringLiteral("未知")) && log[2].contains(QStringLiteral("升级窗口已关闭")),
             qPrintable(log[2]));
}

// A device repeating one status as fast as it can: the dialog keeps one
// waiting report per row, so memory stays flat and clicks are answered.
void tst_CDlgUpgrade::statusStormKeepsMemoryFlatAndUiAnswering()
{
    const int seconds = qEnvironmentVariableIsSet("TEVRA_STORM_SECONDS")
                            ? qEnvironmentVariableIntValue("TEVRA_STORM_SECONDS")
                            : 5;
    UpgradeFixture f;
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\n");
    CDlgUpgrade& dlg = f.open();
    f.click(1003);
    const auto u0 = f.sdk.uploads[0];
    const auto u1 = f.sdk.uploads[1];

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::vector<std::thread> storm;
    // Each thread gets its own copy of u, since the list this loop runs over is gone before the
    // threads end. stop and sent are shared by reference and must outlive the join below.
    for (const auto& u : {u0, u1})
        storm.emplace_back([&, u] {
            int p = 0;
            while (!stop) {
                // This runs on a worker thread, so the reports reach the dialog from outside the
                // GUI thread. Status 1016 does not end a row, which lets the storm go on for the
                // whole time.
                u.progress(u.index, 1016, p, u.user);
                p = (p + 1) % 100;
                ++sent;
            }
        });
    // The first reading is taken after 300 ms of storm, so that memory needed once at the start is
    // not counted as growth.
    QTest::qWait(300);
    const long before = rssKiB();
    QElapsedTimer clock;
    clock.start();
    qint64 slowestAnswer = 0;
    int answered = 0;
    while (clock.elapsed() < seconds * 1000) {
        // A "click": a queued call that only the event loop can run.
        QElapsedTimer t;
        t.start();
        bool ran = false;
        QMetaObject::invokeMethod(&dlg, [&] { ran = true; }, Qt::QueuedConnection);
        // The wait allows 10 s, more than the 2 s limit checked at the end, so a slow answer is
        // still measured and printed.
        QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
        slowestAnswer = std::max(slowestAnswer, t.elapsed());
        ++answered;
        QTest::qWait(100);
    }
    const long after = rssKiB();
    // The threads are joined ahead of the checks below, which return on failure; destroying a
    // std::thread that is still joinable ends the program.
    stop = true;
    for (auto& t : storm)
        t.join();
    std::printf("storm: %ld reports in %d s, RSS %ld -> %ld KiB, %d clicks, slowest answer %lld ms\n",
                long(sent), seconds, before, after, answered, qint64(slowestAnswer));
    std::fflush(stdout);
    // Guards the two checks that follow: with few reports, flat memory and quick answers would
    // prove nothing.
    QVERIFY(sent > 10000);
    QVERIFY2(after - before < 10 * 1024, "memory grew under the status storm");
    QVERIFY2(slowestAnswer < 2000, "the window stopped answering");
    // The final state still shows, after the storm's last report.
    f.sdk.report(u0, 1017, 100);
    QTRY_COMPARE(f.cell(0, 9), QStringLiteral("升级完成"));
    QTRY_COMPARE(f.cell(0, 8), QStringLiteral("100%"));
}

QTEST_MAIN(tst_CDlgUpgrade)
#include "tst_CDlgUpgrade.moc"
