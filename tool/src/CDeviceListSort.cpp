/*
 * Orders the rows of a device table by one column. sortRows first has storeKeys write a typed key
 * into the cells of that column, a number for uptime and free memory and a string otherwise, and
 * then lets the table sort itself. The table compares cells through CDeviceCell::operator<, which
 * reads those keys, so they must be stored before the sort.
 */
#include "CDeviceListSort.h"

#include <QTableWidget>

#include <cstdio>
#include <cstdlib>

namespace CDeviceListSort {

qint64 uptimeKey(const QString& text)
{
    // Blank text and anything holding "min" sort as zero, without parsing.
    if (text.isEmpty() || text.contains(QLatin1String("min")))
        return 0;
    const QByteArray t = text.toLatin1();
    int d = 0, h = 0, m = 0, s = 0;
    if (text.contains(QLatin1String("day")))
        std::sscanf(t.constData(), "%d day, %dh,%dm,%ds", &d, &h, &m, &s);
    else
        std::sscanf(t.constData(), "%dh,%dm,%ds", &h, &m, &s);
    return qint64(d) * 86400 + qint64(h) * 3600 + qint64(m) * 60 + s;
}

qint64 leadingNumber(const QString& text)
{
    const QByteArray t = text.toLatin1();
    return std::strtoll(t.constData(), nullptr, 10);
}

QString foldAscii(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

QString addressKey(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    bool valid = parts.size() == 4;
    quint32 value = 0;
    for (int i = 0; valid && i < 4; ++i) {
        bool ok = false;
        const uint octet = parts[i].toUInt(&ok);
        // A bad octet clears valid and ends the loop, so the half-built value is not used.
        valid = ok && octet <= 255 && !parts[i].isEmpty() && parts[i].size() <= 3;
        value = value << 8 | octet;
    }
    // Fixed-width digits order like the numbers; "~" sorts after every digit.
    if (valid)
        return QStringLiteral("%1").arg(value, 10, 10, QLatin1Char('0'));
    return text.isEmpty() ? QString() : QLatin1Char('~') + foldAscii(text);
}

namespace {
void storeKeys(QTableWidget* list, int column)
{
    // The key role is never shown: the view need not hear of it.
    const QSignalBlocker quiet(list->model());
    for (int r = 0; r < list->rowCount(); ++r) {
        QTableWidgetItem* it = list->item(r, column);
        if (!it)
            continue;
        const QString t = it->text();
        QVariant key;
        if (column == kUptimeColumn)
            key = uptimeKey(t);
        else if (column == kFreeMemoryColumn)
            key = leadingNumber(t);
        else if (column == kIpColumn || column == kGatewayColumn)
            key = addressKey(t);
        else
            key = foldAscii(t);
        it->setData(CDeviceCell::kSortKeyRole, key);
    }
}
}  // namespace

void sortRows(QTableWidget* list, int column, bool ascending)
{
    storeKeys(list, column);
    list->sortItems(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace CDeviceListSort

bool CDeviceCell::operator<(const QTableWidgetItem& other) const
{
    // Two numeric keys compare as numbers, so 9 comes before 10; as strings "10" would come first.
    const QVariant a = data(kSortKeyRole);
    const QVariant b = other.data(kSortKeyRole);
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
        return a.toLongLong() < b.toLongLong();
    // Ordinal comparison of the folded texts.
    return a.toString() < b.toString();
}
