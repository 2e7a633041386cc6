#pragma once
// The program: works out its paths, binds the device SDK and runs the main
// window until it closes.

#include <QStringList>

class CLangText;
class QTranslator;

class CTevraCfgHelperApp {
public:
    // Options: --loopback also offers 127.0.0.1 (first, so the start-up search
    // uses it) for working against simulated devices without a network.
    static int run(int argc, char** argv);
    static QStringList adapterAddresses(bool loopback);
    // Puts Qt's Chinese texts in place unless the tool's texts are English;
    // translator must outlive the windows. True when installed.
    static bool installQtTranslation(const CLangText& lang, QTranslator& translator);
};
