// Screenshots of the main window with 20 simulated devices and of both
// dialogs, in Chinese and in English, taken from a real X server (Xvfb) so
// the texts go through the system's fonts; every shown text must fit its
// cell, label or button at the default window size. The pictures land in the
// build folder, or in $TEVRA_SCREENSHOT_DIR.
#include "CDialogWidgets.h"
#include "CTevraCfgHelperApp.h"
#include "CDlgBatchIP.h"
#include "CDlgUpgrade.h"
#include "CTevraCfgHelperDlg.h"
#include "CTevraSdkBinding.h"
#include "CUiReceivers.h"
#include "DevsimProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTranslator>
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

QString screenshotDir()
{
    const QString env = qEnvironmentVariable("TEVRA_SCREENSHOT_DIR");
    return env.isEmpty() ? QStringLiteral(TEVRA_SCREENSHOT_DIR) : env;
}

// Texts that do not fit where they are shown: list headers and cells wider
// than their column, columns past the visible part of the list, labels and
// buttons narrower than their text.
QStringList cutTexts(QWidget* window)
{
    QStringList out;
    for (QTableWidget* t : window->findChildren<QTableWidget*>()) {
        const int margin = 2 * t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 2;
        int total = 0;
        for (int c = 0; c < t->columnCount(); ++c) {
            const int w = t->columnWidth(c);
            total += w;
            if (QTableWidgetItem* h = t->horizontalHeaderItem(c))
                if (t->horizontalHeader()->fontMetrics().horizontalAdvance(h->text()) + margin > w)
                    out << QStringLiteral("header %1 '%2'").arg(c).arg(h->text());
            for (int r = 0; r < t->rowCount(); ++r) {
                QTableWidgetItem* it = t->item(r, c);
                if (!it)
                    continue;
                int need = t->fontMetrics().horizontalAdvance(it->text()) + margin;
                if (it->flags() & Qt::ItemIsUserCheckable)
                    need += t->style()->pixelMetric(QStyle::PM_IndicatorWidth);
                if (need > w)
                    out << QStringLiteral("cell %1,%2 '%3'").arg(r).arg(c).arg(it->text());
            }
        }
        if (total > t->viewport()->width())
            out << QStringLiteral("window %1 (%2 px): columns need %3 px, %4 shown")
                       .arg(window->objectName()).arg(window->width()).arg(total)
                       .arg(t->viewport()->width());
    }
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty() && l->pixmap().isNull() &&
            l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width())
            out << QStringLiteral("label '%1'").arg(l->text());
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible() && b->sizeHint().width() > b->width())
            out << QStringLiteral("button '%1'").arg(b->text());
    return out;
}
}  // namespace

class tst_Screenshots : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndDialogs_data();
    void mainWindowAndDialogs();

private:
    QString shoot(QWidget* w, const QString& name)
    {
        w->raise();
        w->activateWindow();
        QTest::qWait(300);  // let the X server draw
        const QImage img = w->screen()->grabWindow(w->winId()).toImage();
        const QString path = QDir(screenshotDir()).filePath(name);
        QDir().mkpath(screenshotDir());
        img.save(path);
        std::printf("screenshot: %s (%dx%d, %d colours)\n", qPrintable(path), img.width(), img.height(),
                    colourCount(img));
        std::fflush(stdout);
        return path;
    }
};

void tst_Screenshots::mainWindowAndDialogs_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("zh") << "zh";
    QTest::newRow("en") << "en";
}

void tst_Screenshots::mainWindowAndDialogs()
{
    QFETCH(QString, language);
    QVERIFY2(QGuiApplication::platformName() == "xcb", "run under Xvfb (with-xvfb.sh)");
    CUiReceivers::instance();
    DevsimProcess sim;
    const QString net = DevsimProcess::privatePrefix(7);
    QVERIFY(sim.start(20, net + "1", {"--reboot-ms", "200", "--seed", "5"}));
    qputenv("TEVRASDK_DISCOVERY_PORT", QByteArray::number(sim.discoveryPort()));
    // The environment counts only once per process; the second language's
    // simulator has a port of its own.
    TEVRASDK_SetDiscoveryPort(sim.discoveryPort());
    SettingsDir dir;
    MessageBoxRecorder boxes;
    const QString package = dir.path("fw.bin");
    QVERIFY(DevsimProcess::makePackage(package, "V3.3.0", 128 * 1024));
    QByteArray settings = ("[upgrade]\nUpgradePassword=" + sim.password() + "\nFilePath=" + package + "\n").toUtf8();
    if (language == "en") {
        QFile::copy(QStringLiteral(TEVRA_TOOL_LANG_DIR "/en.ini"), dir.path("en.ini"));
        settings += "[LangContext]\nlanguage=en.ini\n";
    }
    dir.writeSettings(settings);
    QTranslator qtTexts;
    CTevraCfgHelperApp::installQtTranslation(dir.lang(), qtTexts);
    auto name = [&](const char* what) { return QStringLiteral("tool-%1-%2.png").arg(what, language); };
    auto checkTexts = [&](QWidget* w) {
        const QStringList cut = cutTexts(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
        if (language == "en") {
            const QStringList zh = withChinese(shownTexts(w));
            QVERIFY2(zh.isEmpty(), qPrintable(zh.join("; ")));
        }
    };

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
    std::printf("main window %dx%d, screen %dx%d\n", main.width(), main.height(),
                main.screen()->availableGeometry().width(), main.screen()->availableGeometry().height());
    const QString mainShot = shoot(&main, name("main"));
    QVERIFY(colourCount(QImage(mainShot)) > 20);
    checkTexts(&main);
    QVERIFY(main.frameGeometry().right() <= main.screen()->availableGeometry().right());

    {
        CDlgUpgrade up(sdk, dir.lang(), main);
        up.show();
        QTest::mouseClick(up.findChild<QPushButton*>("1003"), Qt::LeftButton);
        auto* list = up.findChild<QTableWidget*>("1053");
        QCOMPARE(list->rowCount(), 20);
        QTRY_COMPARE_WITH_TIMEOUT(up.runningCount(), 0, 30000);
        if (up.runningCount() != 0)
            for (int r = 0; r < 20; ++r)
                std::printf("row %d: %s %s\n", r, qPrintable(list->item(r, 8)->text()),
                            qPrintable(list->item(r, 9)->text()));
        QVERIFY(colourCount(QImage(shoot(&up, name("upgrade")))) > 20);
        checkTexts(&up);
        up.close();
    }
    QTRY_VERIFY(!search->isEnabled());
    {
        // The upgrade dialog's close searched again: wait for the new list,
        // then pick its first five rows.
        QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 10000);
        QCOMPARE(main.deviceList()->rowCount(), 20);
        for (int r = 0; r < 20; ++r)
            main.deviceList()->item(r, 0)->setCheckState(r < 5 ? Qt::Checked : Qt::Unchecked);
        CDlgBatchIP batch(sdk, dir.lang(), main);
        batch.show();
        const QStringList o = net.split('.');
        batch.findChild<CIpv4Edit*>("1125")->setAddress(127, o[1].toInt(), o[2].toInt(), 101);
        QTest::mouseClick(batch.findChild<QPushButton*>("1127"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!batch.isApplying(), 15000);
        QVERIFY(colourCount(QImage(shoot(&batch, name("batchip")))) > 20);
        checkTexts(&batch);
        batch.close();
    }
    sim.stop();
}

QTEST_MAIN(tst_Screenshots)
#include "tst_Screenshots.moc"
