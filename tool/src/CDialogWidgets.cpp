/*
 * Holds a clickable label, a four-field address editor, a key filter and a dialog-unit conversion.
 * They share no state. CIpv4Edit keeps its octets in its line edits and converts on each call,
 * while CKeySwallower sees the events of the whole application and acts on those of one window.
 */
#include "CDialogWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

void CClickLabel::mouseReleaseEvent(QMouseEvent* e)
{
    // A release outside the label does not count, so dragging off it cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(e);
}

CIpv4Edit::CIpv4Edit(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    for (int i = 0; i < 4; ++i) {
        auto* f = new QLineEdit(this);
        f->setObjectName(QStringLiteral("octet%1").arg(i));
        f->setValidator(new QIntValidator(0, 255, f));
        f->setMaxLength(3);
        f->setAlignment(Qt::AlignCenter);
        f->setFixedWidth(f->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 10);
        m_fields[std::size_t(i)] = f;
        lay->addWidget(f);
        if (i < 3)
            lay->addWidget(new QLabel(QStringLiteral("."), this));
    }
    lay->addStretch();
}

void CIpv4Edit::setAddress(int a, int b, int c, int d)
{
    const int v[4] = {a, b, c, d};
    // Only the low eight bits are kept: 256 shows as 0.
    for (int i = 0; i < 4; ++i)
        m_fields[std::size_t(i)]->setText(QString::number(v[i] & 0xFF));
}

std::array<int, 4> CIpv4Edit::address() const
{
    std::array<int, 4> out{};
    // toInt gives 0 for blank text, and the clamp turns 999 into 255.
    for (int i = 0; i < 4; ++i)
        out[std::size_t(i)] = qBound(0, m_fields[std::size_t(i)]->text().toInt(), 255);
    return out;
}

CKeySwallower::CKeySwallower(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

bool CKeySwallower::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    // Other windows, such as message boxes, keep their Esc and Enter.
    return w && w->window() == m_window;
}

QSize dialogUnitsToPixels(const QWidget* w, int dluX, int dluY)
{
    // A dialog unit is a quarter of the font's average character width and
    // an eighth of its height.
    const QFontMetrics fm = w->fontMetrics();
    const int baseX = fm.horizontalAdvance(
                          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                      52;
    // Multiplying before dividing keeps the fraction: with baseX 7, 10 units give 70 / 4 = 17
    // pixels, not 10.
    return QSize(dluX * baseX / 4, dluY * fm.height() / 8);
}
