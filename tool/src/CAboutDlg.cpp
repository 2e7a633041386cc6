/*
 * Builds the whole About box in its constructor: icon, text and OK button in one row, with the
 * window size fixed at the end.
 */
#include "CAboutDlg.h"

#include "CLangText.h"
#include "CTevraCfgHelperDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent, bool english) : QDialog(parent)
{
    setObjectName(QStringLiteral("100"));
    setWindowTitle(uiTextTable(UiText::AboutTitle, english));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(CTevraCfgHelperDlg::mainIcon().pixmap(32, 32));
    auto* text = new QLabel(uiTextTable(UiText::AboutText, english), this);
    text->setObjectName(QStringLiteral("aboutText"));
    auto* ok = new QPushButton(uiTextTable(UiText::AboutOk, english), this);
    ok->setObjectName(QStringLiteral("1"));  // the OK command
    ok->setDefault(true);
    // Closes the dialog with the Accepted result.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    row->addSpacing(12);
    row->addWidget(ok);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(row);
    // Comes last because the size hint needs the filled layout. 300 by 90 is the minimum: a hint
    // of 260 by 120 gives 300 by 120.
    setFixedSize(sizeHint().expandedTo(QSize(300, 90)));
}
