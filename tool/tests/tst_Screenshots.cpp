// Screenshots of the main window with 20 simulated devices and of both
// dialogs, taken from a real X server (Xvfb) so the Chinese texts go through
// the system's fonts. The pictures land in the build folder.
#include "CDialogWidgets.h"
#include "CDlgBatchIP.h"
#include "CDlgUpgrade.h"
#include "CTevraCfgHelperDlg.h"
#include "CTevraSdkBinding.h"
#include "CUiReceivers.h"
#include "DevsimProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>

namespace {
// A picture of a real window has many colours; a blank or failed grab has one or two.
int colourCount(const QImage& img)
{
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}
}  // namespace

class tst_Screenshots : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndDialogs();

private:
    QString shoot(QWidget* w, const char* name)
    {
        w->raise();
        w->activateWindow();
        QTest::qWait(300);  // let the X server draw
        const QImage img = w->screen()->grabWindow(w->winId()).toImage();
        const QString path = QDir(QStringLiteral(TEVRA_SCREENSHOT_DIR)).filePath(QLatin1String(name));
        QDir().mkpath(QStringLiteral(TEVRA_SCREENSHOT_DIR));
        img.save(path);
        std::printf("screenshot: %s (%dx%d, %d colours)\n", qPrintable(path), img.width(), img.height(),
                    colourCount(img));
        std::fflush(stdout);
        return path;
    }
};

void tst_Screenshots::mainWindowAndDialogs()
{
    QVERIFY2(QGuiApplication::platformName() == "xcb", "run under Xvfb (with-xvfb.sh)");
    CUiReceivers::instance();
    DevsimProcess sim;
    const QString net = DevsimProcess::privatePrefix(7);
    QVERIFY(sim.start(20, net + "1", {"--reboot-ms", "200", "--seed", "5"}));
    qputenv("TEVRASDK_DISCOVERY_PORT", QByteArray::number(sim.discoveryPort()));
    SettingsDir dir;
    MessageBoxRecorder boxes;
    const QString package = dir.path("fw.bin");
    QVERIFY(DevsimProcess::makePackage(package, "V3.3.0", 128 * 1024));
    dir.writeSettings(("[upgrade]\nUpgradePassword=" + sim.password() + "\nFilePath=" + package + "\n").toUtf8());

    CTevraSdkBinding sdk;
    CTevraCfgHelperDlg::Options o;
    o.adapters = [] { return QStringList{"127.0.0.1"}; };
    o.countdownTickMs = 300;
    CTevraCfgHelperDlg main(sdk, dir.lang(), o);
    main.show();
    auto* search = main.findChild<QPushButton*>("1002");
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 10000);
    QCOMPARE(main.deviceList()->rowCount(), 20);
    main.onCheckAll();
    const QString mainShot = shoot(&main, "tool-main.png");
    QVERIFY(colourCount(QImage(mainShot)) > 20);

    {
        CDlgUpgrade up(sdk, dir.lang(), main);
        up.show();
        QTest::mouseClick(up.findChild<QPushButton*>("1003"), Qt::LeftButton);
        auto* list = up.findChild<QTableWidget*>("1053");
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->item(r, 9)->text() != QStringLiteral("升级完成"))
                    return false;
            return true;
        }()), 30000);
        QVERIFY(colourCount(QImage(shoot(&up, "tool-upgrade.png"))) > 20);
        up.close();
    }
    {
        main.onCheckAll();  // uncheck, then pick the first five rows
        for (int r = 0; r < 5; ++r)
            main.deviceList()->item(r, 0)->setCheckState(Qt::Checked);
        CDlgBatchIP batch(sdk, dir.lang(), main);
        batch.show();
        const QStringList o = net.split('.');
        batch.findChild<CIpv4Edit*>("1125")->setAddress(127, o[1].toInt(), o[2].toInt(), 101);
        QTest::mouseClick(batch.findChild<QPushButton*>("1127"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!batch.isApplying(), 15000);
        QVERIFY(colourCount(QImage(shoot(&batch, "tool-batchip.png"))) > 20);
        batch.close();
    }
    sim.stop();
}

QTEST_MAIN(tst_Screenshots)
#include "tst_Screenshots.moc"
