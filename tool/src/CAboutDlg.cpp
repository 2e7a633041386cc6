#include "CAboutDlg.h"

#include "CTevraCfgHelperDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("关于 Lumora产测工具"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(CTevraCfgHelperDlg::mainIcon().pixmap(32, 32));
    auto* text = new QLabel(QStringLiteral("Lumora产测工具，1.0 版"), this);
    text->setObjectName(QStringLiteral("aboutText"));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("1"));  // the OK command
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    row->addSpacing(12);
    row->addWidget(ok);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(row);
    setFixedSize(sizeHint().expandedTo(QSize(300, 90)));
}
