#pragma once

#include <QDialog>

// The About box: icon, product name and version, and an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // English texts when the tool speaks English.
    explicit CAboutDlg(QWidget* parent = nullptr, bool english = false);
};
