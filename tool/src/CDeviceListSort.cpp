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
    for (int r = 0; r < list->rowCount(); ++r) {
        QTableWidgetItem* item = list->item(r, column);
        if (!item || item->type() != CDeviceCell::kType)
            continue;
        auto* it = static_cast<CDeviceCell*>(item);
        const QString t = it->text();
        if (column == kUptimeColumn)
            it->setSortKey(uptimeKey(t));
        else if (column == kFreeMemoryColumn)
            it->setSortKey(leadingNumber(t));
        else if (column == kIpColumn || column == kGatewayColumn)
            it->setSortKey(addressKey(t));
        else
            it->setSortKey(foldAscii(t));
    }
}
}  // namespace

void sortRows(QTableWidget* list, int column, bool ascending)
{
    storeKeys(list, column);
    list->sortItems(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace CDeviceListSort

void CDeviceCell::setSortKey(qint64 number)
{
    m_numberKey = number;
    m_textKey.clear();
    m_numeric = true;
}

void CDeviceCell::setSortKey(const QString& text)
{
    m_textKey = text;
    m_numberKey = 0;
    m_numeric = false;
}

bool CDeviceCell::operator<(const QTableWidgetItem& other) const
{
    if (other.type() != kType)
        return QTableWidgetItem::operator<(other);
    const auto& o = static_cast<const CDeviceCell&>(other);
    if (m_numeric && o.m_numeric)
        return m_numberKey < o.m_numberKey;
    // Ordinal comparison of the folded texts.
    return m_textKey < o.m_textKey;
}
