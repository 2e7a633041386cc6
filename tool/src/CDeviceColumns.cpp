#include "CDeviceColumns.h"

#include "CLangText.h"

#include <QHeaderView>
#include <QTableWidget>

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

void setCell(QTableWidget* list, int row, int column, const QString& text)
{
    if (QTableWidgetItem* it = list->item(row, column))
        it->setText(text);
}

}  // namespace CDeviceColumns
