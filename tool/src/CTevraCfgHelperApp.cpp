/*
 * Starts the program: reads the command line, sets up Qt and its translation, then runs the main
 * dialog until it closes. Order matters in run(): the QApplication must exist before the
 * executable's path is asked for, and the translator is installed before the dialog is built. The
 * dialog gets its addresses through a callback to adapterAddresses(), not as a fixed list.
 */
#include "CTevraCfgHelperApp.h"

#include "CAdapterList.h"
#include "CLangText.h"
#include "CTevraCfgHelperDlg.h"
#include "CTevraSdkBinding.h"
#include "CUiReceivers.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstring>

QStringList CTevraCfgHelperApp::adapterAddresses(bool loopback)
{
    const auto adapters = CAdapterList::query();
    CAdapterList::printListing(adapters, stdout);
    QStringList addrs = CAdapterList::addressesWithGateway(adapters);
    if (loopback) {
        addrs.removeAll(QStringLiteral("127.0.0.1"));
        addrs.prepend(QStringLiteral("127.0.0.1"));
    }
    return addrs;
}

bool CTevraCfgHelperApp::installQtTranslation(const CLangText& lang, QTranslator& translator)
{
    // Qt's own dialogs and buttons (Yes/No, the file chooser) speak the
    // tool's language: Chinese unless the language file is English.
    if (lang.isEnglish() ||
        !translator.load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    // Qt does not take ownership, so the caller must keep the translator alive while its texts are
    // needed.
    return QCoreApplication::installTranslator(&translator);
}

int CTevraCfgHelperApp::run(int argc, char** argv)
{
    bool loopback = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--loopback") == 0) {
            loopback = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: %s [--loopback]\n"
                        "  --loopback  also offer 127.0.0.1 (selected first) to search "
                        "simulated devices\n",
                        argv[0]);
            // Returning before the QApplication is created lets the help work without a display.
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TevraCfgHelper"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    CUiReceivers::instance();

    const CLangText lang(QApplication::applicationFilePath());
    QTranslator qtTexts;
    installQtTranslation(lang, qtTexts);
    int rc = 0;
    {
        CTevraSdkBinding sdk;
        CTevraCfgHelperDlg::Options options;
        options.adapters = [loopback] { return adapterAddresses(loopback); };
        CTevraCfgHelperDlg dlg(sdk, lang, options);
        dlg.exec();
        // The dialog goes first, then the SDK stops its threads.
    }
    return rc;
}
