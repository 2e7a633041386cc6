/*
 * Sets up, fills and sizes the columns of a QTableWidget. createColumns() has to run before
 * appendRow(), since cells need existing columns, and both take their alignment from alignOf() so
 * headings line up with their cells. Once the rows are in, fitColumns() widens columns to their
 * texts; growToColumns() adds up those widths and so belongs after it.
 */
#include "CDeviceColumns.h"

#include "CLangText.h"

#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

namespace CDeviceColumns {
namespace {
// The first column is left-aligned and all others are centred.
Qt::Alignment alignOf(int column)
{
    return (column == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
}
}  // namespace

void setUpList(QTableWidget* list)
{
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    // Row height follows the font, so larger fonts are not cut off.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 8);
    list->horizontalHeader()->setHighlightSections(false);
}

// columns must hold at least count entries, with headers in UTF-8. col.width is a starting width
// that fitColumns() may enlarge.
void createColumns(QTableWidget* list, const CLangText& lang, const Column* columns, int count)
{
    list->setColumnCount(count);
    for (int c = 0; c < count; ++c) {
        const Column& col = columns[c];
        auto* h = new QTableWidgetItem(
            lang.textOr(col.section, col.key, QString::fromUtf8(col.header)));
        h->setTextAlignment(alignOf(c));
        list->setHorizontalHeaderItem(c, h);
        list->setColumnWidth(c, col.width);
    }
}

void appendRow(QTableWidget* list, const QString* cells, int count)
{
    // The count before the insertion is the index of the new last row. The table owns the items
    // given to setItem().
    const int row = list->rowCount();
    list->insertRow(row);
    for (int c = 0; c < count; ++c) {
        auto* it = new QTableWidgetItem(cells[c]);
        it->setTextAlignment(alignOf(c));
        list->setItem(row, c, it);
    }
}

// Only ever widens a column, so a width that is already large enough stays. The texts in extra are
// measured for extraColumn whether or not a cell shows them, which reserves room for them in
// advance.
void fitColumns(QTableWidget* list, const QStringList& extra, int extraColumn)
{
    const QFontMetrics cellFm = list->fontMetrics();
    const QFontMetrics headFm = list->horizontalHeader()->fontMetrics();
    // Room for the cell's and the header section's margins.
    QStyle* st = list->style();
    const int pad = 2 * (st->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 6;
    const int headPad = 2 * st->pixelMetric(QStyle::PM_HeaderMargin) + 6;
    for (int c = 0; c < list->columnCount(); ++c) {
        int need = 0;
        if (QTableWidgetItem* h = list->horizontalHeaderItem(c))
            need = headFm.horizontalAdvance(h->text()) + headPad;
        for (int r = 0; r < list->rowCount(); ++r) {
            QTableWidgetItem* it = list->item(r, c);
            if (!it)
                continue;
            int w = cellFm.horizontalAdvance(it->text()) + pad;
            // QTableWidgetItem carries this flag by default, so a cell gets room for a check box
            // unless the flag was taken away.
            if (it->flags() & Qt::ItemIsUserCheckable)
                w += st->pixelMetric(QStyle::PM_IndicatorWidth) + 6;
            need = std::max(need, w);
        }
        if (c == extraColumn)
            for (const QString& t : extra)
                need = std::max(need, cellFm.horizontalAdvance(t) + pad);
        if (need > list->columnWidth(c))
            list->setColumnWidth(c, need);
    }
}

void growToColumns(QWidget* window, QTableWidget* list)
{
    // A few pixels more than the parts add up to: styles round their frames.
    int need = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width() + 4;
    // The sum starts with the vertical scroll bar's width even while the bar is hidden, so its
    // appearance does not cover part of the columns.
    for (int c = 0; c < list->columnCount(); ++c)
        need += list->columnWidth(c);
    if (const QLayout* lay = window->layout())
        need += lay->contentsMargins().left() + lay->contentsMargins().right();
    const QScreen* sc = window->screen();
    // Never wider than the screen's usable area; columns beyond that are left to horizontal
    // scrolling.
    if (sc)
        need = std::min(need, sc->availableGeometry().width());
    // The window is only enlarged, never shrunk.
    if (need <= window->width())
        return;
    window->resize(need, window->height());
    // A window already placed keeps its right edge on the screen.
    if (sc && window->isVisible()) {
        const QRect avail = sc->availableGeometry();
        const QRect frame = window->frameGeometry();
        // QRect::right() is left + width - 1, hence the + 1: with a right edge of 1919 and a frame
        // 800 wide, the new left is 1120 and the frame ends at 1919. max() keeps the left edge
        // visible if the frame is wider than the area.
        if (frame.right() > avail.right())
            window->move(std::max(avail.left(), avail.right() - frame.width() + 1), frame.top());
    }
}

// A cell without an item is left alone, which also covers a row or column out of range.
void setCell(QTableWidget* list, int row, int column, const QString& text)
{
    if (QTableWidgetItem* it = list->item(row, column))
        it->setText(text);
}

}  // namespace CDeviceColumns
