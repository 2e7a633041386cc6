#pragma once
// The device list layout shared by the upgrade and batch IP dialogs.

#include <QString>
#include <QStringList>

class CLangText;
class QTableWidget;
class QWidget;

namespace CDeviceColumns {
struct Column {
    const char* section;  // language file section of the header
    const char* key;
    const char* header;   // built-in header, used when the lookup is empty
    int width;
};
// Sets up a report-style list with grid lines and full-row select.
void setUpList(QTableWidget* list);
// Creates the columns; column 0 left-aligned, the others centred.
void createColumns(QTableWidget* list, const CLangText& lang, const Column* columns, int count);
// Adds one row of texts with the column alignments.
void appendRow(QTableWidget* list, const QString* cells, int count);
void setCell(QTableWidget* list, int row, int column, const QString& text);
// Widens every column whose header or cells would be cut (never narrows);
// column `extraColumn` also fits the texts of `extra` it may show later.
void fitColumns(QTableWidget* list, const QStringList& extra = {}, int extraColumn = -1);
// Widens window (never past its screen) until every column of list shows
// beside the vertical scroll bar; list sits in window's top layout.
void growToColumns(QWidget* window, QTableWidget* list);
}  // namespace CDeviceColumns
