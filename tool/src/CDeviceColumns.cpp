#include "CDeviceColumns.h"

#include "CLangText.h"

#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

namespace CDeviceColumns {
namespace {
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
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 8);
    list->horizontalHeader()->setHighlightSections(false);
}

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
    const int row = list->rowCount();
    list->insertRow(row);
    for (int c = 0; c < count; ++c) {
        auto* it = new QTableWidgetItem(cells[c]);
        it->setTextAlignment(alignOf(c));
        list->setItem(row, c, it);
    }
}

void fitColumns(QTableWidget* list, const QStringList& extra, int extraColumn)
{
    const QFontMetrics cellFm = list->fontMetrics();
    const QFontMetrics headFm = list->horizontalHeader()->fontMetrics();
    // Room for the cell margins, a check box in column 0 and the header's sort arrow.
    const int pad = 2 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 16;
    for (int c = 0; c < list->columnCount(); ++c) {
        int need = 0;
        if (QTableWidgetItem* h = list->horizontalHeaderItem(c))
            need = headFm.horizontalAdvance(h->text()) + pad;
        for (int r = 0; r < list->rowCount(); ++r) {
            QTableWidgetItem* it = list->item(r, c);
            if (!it)
                continue;
            int w = cellFm.horizontalAdvance(it->text()) + pad;
            if (it->flags() & Qt::ItemIsUserCheckable)
                w += list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
            need = std::max(need, w);
        }
        if (c == extraColumn)
            for (const QString& t : extra)
                need = std::max(need, cellFm.horizontalAdvance(t) + pad);
        if (need > list->columnWidth(c))
            list->setColumnWidth(c, need);
    }
}

void setCell(QTableWidget* list, int row, int column, const QString& text)
{
    if (QTableWidgetItem* it = list->item(row, column))
        it->setText(text);
}

}  // namespace CDeviceColumns
