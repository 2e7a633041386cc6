/*
 * Turns batch results into CSV text and files, and supplies two texts for them: the version in a
 * package header and the wording of a failure reason. append() and exportCsv() share one path, in
 * which body() calls csvLine() for each record and that passes each value through field(). They
 * differ in that append() writes the heading only into a new or empty file, while exportCsv()
 * starts over each time.
 */
#include "CBatchReport.h"

#include "CLangText.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace CBatchReport {
namespace {
QString field(QString text)
{
    // A spreadsheet would run a cell starting with one of these as a formula.
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    // Quoting follows the apostrophe so that the apostrophe lands inside the quotes: =A,B becomes
    // '=A,B and then "'=A,B".
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer pair is added, or the outer pair would be
        // doubled too.
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QByteArray body(const std::vector<BatchReportLine>& lines)
{
    QString out;
    for (const BatchReportLine& l : lines)
        out += csvLine(l) + QStringLiteral("\r\n");
    return out.toUtf8();
}

// UTF-8 with a BOM so spreadsheet programs read the Chinese texts right.
QByteArray head() { return QByteArray("\xEF\xBB\xBF") + csvHeader().toUtf8() + "\r\n"; }
}  // namespace

// Qt prints a plain local time in ISO format without its offset. Converting to a fixed offset
// first makes the text end in something like +02:00.
QString now()
{
    const QDateTime t = QDateTime::currentDateTime();
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// The names must stay in the order of the array in csvLine(), as nothing else ties a value to its
// column. There is no line end here; head() adds it.
QString csvHeader()
{
    return QStringLiteral("time,batch,mac,serial,name,old,new,result,state,reason");
}

QString csvLine(const BatchReportLine& l)
{
    const QString fields[] = {l.time, l.kind,  l.mac,    l.serial, l.name,
                              l.before, l.after, l.result, l.state,  l.reason};
    QStringList out;
    for (const QString& f : fields)
        out << field(f);
    return out.join(QLatin1Char(','));
}

bool append(const QString& path, const std::vector<BatchReportLine>& lines)
{
    QFile f(path);
    // An existing file of size 0 counts as fresh too, so it still gets the byte order mark and
    // heading.
    const bool fresh = !QFileInfo(path).exists() || QFileInfo(path).size() == 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray bytes = fresh ? head() : QByteArray();
    bytes += body(lines);
    // QFile buffers its writes, so a full disk may show only at the flush; both results count.
    return f.write(bytes) == bytes.size() && f.flush();
}

bool exportCsv(const QString& path, const std::vector<BatchReportLine>& lines)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = head() + body(lines);
    return f.write(bytes) == bytes.size() && f.flush();
}

QString packageVersion(const QString& path)
{
    // 64-byte header: "TVFW", u32 64, then the version text, NUL-padded.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray h = f.read(64);
    if (h.size() != 64 || !h.startsWith("TVFW"))
        return QString();
    // The text starts after the 4-byte tag and the 4-byte number, which leaves 64 - 8 = 56 bytes.
    return fromAnsi(h.constData() + 8, 56).trimmed();
}

// detail is filled into the text only for no answer, dropped and deadline; the other reasons
// ignore it. Codes not listed get the unknown text.
QString reasonText(const CLangText& lang, int reason, int detail)
{
    switch (reason) {
    case TEVRASDK_REASON_NONE: return QString();
    case TEVRASDK_REASON_AUTH: return lang.uiText(UiText::ReasonAuth);
    case TEVRASDK_REASON_NO_ANSWER: return lang.uiText(UiText::ReasonNoAnswer).arg(detail);
    case TEVRASDK_REASON_DROPPED: return lang.uiText(UiText::ReasonDropped).arg(detail);
    case TEVRASDK_REASON_REJECTED: return lang.uiText(UiText::ReasonRejected);
    case TEVRASDK_REASON_DEADLINE: return lang.uiText(UiText::ReasonDeadline).arg(detail);
    case TEVRASDK_REASON_FILE: return lang.uiText(UiText::ReasonFile);
    case TEVRASDK_REASON_WRONG_VERSION: return lang.uiText(UiText::ReasonWrongVersion);
    case TEVRASDK_REASON_ADDRESS_IN_USE: return lang.uiText(UiText::ReasonAddressInUse);
    case TEVRASDK_REASON_CONNECT: return lang.uiText(UiText::ReasonConnect);
    case TEVRASDK_REASON_BAD_REPLY: return lang.uiText(UiText::ReasonBadReply);
    default: return lang.uiText(UiText::ReasonUnknown);
    }
}

}  // namespace CBatchReport
