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

namespace {
struct UpgradeFixture {
    FakeTevraSdk sdk;
    SettingsDir dir;
    MessageBoxRecorder boxes;
    StubSource source;
    std::unique_ptr<CDlgUpgrade> dlg;

    UpgradeFixture()
    {
        RecordSpec a;
        a.ip = "10.0.0.11";
        a.name = "cam-a";
        a.hardware = "IPC-B2";
        a.port = 0xA1B2C3D4;
        RecordSpec b;
        b.ip = "10.0.0.12";
        b.name = "cam-b";
        b.hardware = "NVR";
        b.type = "Recorder";
        source.add(a);
        source.add(b);
    }
    CDlgUpgrade& open()
    {
        dlg = std::make_unique<CDlgUpgrade>(sdk, dir.lang(), source);
        dlg->show();
        return *dlg;
    }
    template <class T> T* child(int id) const { return dlg->findChild<T*>(QString::number(id)); }
    QString cell(int r, int c) const { return child<QTableWidget>(1053)->item(r, c)->text(); }
    void click(int id) const { QTest::mouseClick(child<QPushButton>(id), Qt::LeftButton); }
};
}  // namespace

class tst_CDlgUpgrade : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { CUiReceivers::instance(); }
    void fillsRowsAndPresets();
    void uploadsAndProgressTexts();
    void emptyPathOnlyShowsMessage();
    void languageFileStateTexts();
    void browseRemembersPathOnlyWithSettingsFile();
    void closeAsksAndLateReportsAreDropped();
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
        QCOMPARE(list->columnWidth(c), widths[c]);
    }
    QCOMPARE(f.child<QLineEdit>(1055)->text(), QStringLiteral("/fw/a.bin"));
    QVERIFY(f.child<QLineEdit>(1055)->isReadOnly());
    QCOMPARE(f.child<QLineEdit>(1031)->text(), QStringLiteral("op"));
    QVERIFY(!f.child<QLineEdit>(1031)->isVisible() && !f.child<QLineEdit>(1032)->isVisible());
    QCOMPARE(f.child<QLineEdit>(1032)->echoMode(), QLineEdit::Password);
    QCOMPARE(f.child<QLabel>(1102)->text(), QStringLiteral("升级包:"));
    QCOMPARE(f.sdk.account, std::string("op"));
    QCOMPARE(f.sdk.password, std::string("pw"));
}

void tst_CDlgUpgrade::uploadsAndProgressTexts()
{
    UpgradeFixture f;
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\nUpgradeAccount=a-very-long-account-name\n");
    f.open();
    f.click(1003);
    QCOMPARE(f.sdk.uploads.size(), std::size_t(2));
    for (unsigned i = 0; i < 2; ++i) {
        const auto& u = f.sdk.uploads[i];
        QCOMPARE(u.index, i);
        QCOMPARE(u.path, std::string("/fw/a.bin"));
        QVERIFY(u.user);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(u.request.data() + 20), 16),
                 QByteArray("a-very-long-acco"));
    }
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.sdk.uploads[1].request.data() + 4)),
             QByteArray("10.0.0.12"));
    QCOMPARE(std::memcmp(f.sdk.uploads[0].request.data(), "\xD4\xC3\xB2\xA1", 4), 0);

    struct Report { unsigned upload; int status, percent; int row; const char* progress; const char* state; };
    const Report reports[] = {
        {0, 1011, 50, 0, "50%", "正在发送升级包"},
        {1, 1016, -1, 1, "0%", "升级中..."},          // no percent: column 8 unchanged
        {1, 1003, -1, 1, "0%", "升级请求失败"},        // refused credentials
        {0, 1010, 73, 0, "73%", "发送升级文件包失败"},  // dropped connection
        {0, 1015, -1, 0, "73%", "设备解压文件错误"},
        {1, 1017, 100, 1, "100%", "升级完成"},
        {0, 1100, -1, 0, "73%", ""},                  // not a state code
    };
    for (const Report& r : reports) {
        f.sdk.report(f.sdk.uploads[r.upload], r.status, r.percent);
        QTRY_COMPARE(f.cell(r.row, 9), QString::fromUtf8(r.state));
        QCOMPARE(f.cell(r.row, 8), QString::fromUtf8(r.progress));
    }
    // An index past the list is ignored.
    FakeTevraSdk::Upload stray = f.sdk.uploads[0];
    stray.index = 7;
    f.sdk.report(stray, 1017, 100);
    QTest::qWait(20);
    QCOMPARE(f.cell(0, 9), QString());

    // Clicking again starts every upload again.
    f.click(1003);
    QCOMPARE(f.sdk.uploads.size(), std::size_t(4));
}

void tst_CDlgUpgrade::emptyPathOnlyShowsMessage()
{
    UpgradeFixture f;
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
    f.dir.writeFile("TevraCfgHelper.ini", "[LangContext]\nlanguage=lang.ini\n[upgrade]\nFilePath=/fw/b.bin\n");
    CDlgUpgrade& dlg = f.open();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Upgrade"));
    QCOMPARE(f.child<QPushButton>(1056)->text(), QStringLiteral("Browse"));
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
    CUiHooks::setFileChooserHook([&] { return next; });
    f.open();
    f.click(1056);
    QCOMPARE(f.child<QLineEdit>(1055)->text(), f.dir.path("fw1.bin"));
    QVERIFY(!f.dir.lang().settingsFileExists());  // not created

    f.dir.writeSettings("[upgrade]\nUpgradeAccount=admin\n");
    next = f.dir.path("fw2.bin");
    f.click(1056);
    QCOMPARE(f.dir.lang().setting("upgrade", "FilePath"), f.dir.path("fw2.bin"));
    next.clear();  // cancelled: nothing changes
    f.click(1056);
    QCOMPARE(f.child<QLineEdit>(1055)->text(), f.dir.path("fw2.bin"));
    CUiHooks::setFileChooserHook({});
}

void tst_CDlgUpgrade::closeAsksAndLateReportsAreDropped()
{
    UpgradeFixture f;
    f.dir.writeSettings("[upgrade]\nFilePath=/fw/a.bin\n");
    CDlgUpgrade& dlg = f.open();
    QTest::keyClick(f.child<QPushButton>(1003), Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
    f.boxes.answers = {QMessageBox::No};
    dlg.close();
    QVERIFY(dlg.isVisible());
    QCOMPARE(f.boxes.shown.at(0).text, QStringLiteral("确定要退出升级过程吗？"));
    QCOMPARE(f.boxes.shown.at(0).caption, QStringLiteral("退出提示"));
    QCOMPARE(f.boxes.shown.at(0).icon, QMessageBox::Warning);
    f.click(1003);
    f.boxes.answers = {QMessageBox::Yes};
    dlg.close();
    QVERIFY(!dlg.isVisible());

    // Reports posted before and after the dialog goes find nothing to touch.
    const auto upload = f.sdk.uploads.at(0);
    f.sdk.report(upload, 1011, 10);
    f.dlg.reset();
    QCOMPARE(f.sdk.cancelled, std::vector<void*>{upload.user});
    f.sdk.report(upload, 1017, 100);
    QTest::qWait(20);
}

QTEST_MAIN(tst_CDlgUpgrade)
#include "tst_CDlgUpgrade.moc"
