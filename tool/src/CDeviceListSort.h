#pragma once
// Sorting of the device list: uptime and free memory by number, every other
// column by text with ASCII letters folded, the order given by the caller.

#include <QString>
#include <QTableWidgetItem>

class QTableWidget;

namespace CDeviceListSort {
constexpr int kUptimeColumn = 4;
constexpr int kFreeMemoryColumn = 9;
constexpr int kIpColumn = 2;
constexpr int kGatewayColumn = 5;

// "0 min" -> 0; "1 day, 1h,1m,1s" -> 90061; "0h,0m,59s" -> 59; fields that
// do not match count 0.
qint64 uptimeKey(const QString& text);
// The leading decimal number of "123 Kbyte".
qint64 leadingNumber(const QString& text);
// Text with A-Z folded to a-z and nothing else changed.
QString foldAscii(const QString& text);
// An address column's key: a dotted IPv4 address as its 32-bit number, so
// .2 comes before .19; any other text after every address, by folded text.
QString addressKey(const QString& text);

// Sorts every row by the column's cell texts (stable).
void sortRows(QTableWidget* list, int column, bool ascending);
}  // namespace CDeviceListSort

// A list cell that compares by the key sortRows stores in it. The key is a
// member, not an item data role: setting a role on an item in a list makes
// the model look the item up among all cells, and reading one back on each
// comparison converts a QVariant.
class CDeviceCell : public QTableWidgetItem {
public:
    static constexpr int kType = QTableWidgetItem::UserType + 1;
    explicit CDeviceCell(const QString& text) : QTableWidgetItem(text, kType) {}
    void setSortKey(qint64 number);
    void setSortKey(const QString& text);
    bool operator<(const QTableWidgetItem& other) const override;

private:
    QString m_textKey;
    qint64 m_numberKey = 0;
    bool m_numeric = false;
};
