/*
 * Reads and changes single entries of INI text line by line, without building a model of the file.
 * read() loads the bytes, decode() picks the encoding from the BOM, and readFromText() scans for
 * the first matching section and key. write() splits the text the same way, changes or inserts one
 * line, then joins and encodes the whole and replaces the file through QSaveFile. Reader and
 * writer share sectionName() and sameName(), so both agree on what a header and a match are.
 */
#include "CIniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

namespace CIniFile {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";

bool isUtf16Le(const QByteArray& b) { return b.startsWith(QByteArray(kUtf16LeBom, 2)); }

// "[ name ]" -> "name"; anything else -> null.
QString sectionName(const QString& line)
{
    // A null result means an ordinary line, so callers test isNull(), not isEmpty(). Text after
    // the first ']' is ignored: "[a] x" gives "a".
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    const int close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return QString();
    return t.mid(1, close - 1).trimmed();
}

QString unquote(QString v)
{
    // A lone quote character is not a pair, hence the size check; unequal quotes at the two ends
    // stay.
    if (v.size() >= 2) {
        const QChar f = v.front();
        if ((f == QLatin1Char('"') || f == QLatin1Char('\'')) && v.back() == f)
            v = v.mid(1, v.size() - 2);
    }
    return v;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString decode(const QByteArray& bytes)
{
    if (isUtf16Le(bytes)) {
        QStringDecoder dec(QStringDecoder::Utf16LE);
        return dec(bytes.mid(2));
    }
    QByteArray b = bytes;
    if (b.startsWith(kUtf8Bom))
        b.remove(0, 3);
    return QString::fromUtf8(b);
}

QString readFromText(const QString& text, const QString& section, const QString& key)
{
    bool inSection = false;
    bool sectionSeen = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        QString line = raw;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString sec = sectionName(line);
        if (!sec.isNull()) {
            // Only the first section of a name counts.
            if (inSection)
                break;
            inSection = !sectionSeen && sameName(sec, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection)
            continue;
        // The first '=' splits the line, so a value may hold more of them: a=b=c is key a with
        // value b=c.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Trimming comes before unquoting, so blanks inside the quotes survive. The length cut
        // comes last, so the quotes do not count towards it.
        if (sameName(line.left(eq).trimmed(), key))
            return unquote(line.mid(eq + 1).trimmed()).left(kMaxValueChars);
    }
    return QString();
}

QString read(const QString& path, const QString& section, const QString& key)
{
    QFile f(path);
    // To the caller, a file that cannot be opened looks the same as a missing key.
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return readFromText(decode(f.readAll()), section, key);
}

bool write(const QString& path, const QString& section, const QString& key, const QString& value)
{
    // Refuse anything that would not read back as this one entry: a line
    // break in any part would add lines of its own, and a name the reader
    // would trim, cut at ']' or take for a section header would never match.
    const auto breaksLine = [](const QString& s) {
        return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
    };
    // The joined line is tested too, because the parts can form a header together: key "[a" with
    // value "b]" gives "[a=b]".
    if (breaksLine(value) || breaksLine(key) || breaksLine(section) || key.contains(QLatin1Char('=')) ||
        key != key.trimmed() || section != section.trimmed() || section.contains(QLatin1Char(']')) ||
        !sectionName(key + QLatin1Char('=') + value).isNull())
        return false;

    QByteArray bytes;
    {
        // The inner scope closes the file before QSaveFile replaces it. An absent file leaves
        // bytes empty, and the text is then built from nothing.
        QFile f(path);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly))
                return false;
            bytes = f.readAll();
        }
    }
    const bool utf16 = isUtf16Le(bytes);
    const bool utf8Bom = bytes.startsWith(kUtf8Bom);
    const QString text = decode(bytes);
    // One CRLF anywhere makes the whole output CRLF; without any, as in a new file, lines end in
    // LF.
    const QString eol = text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n")
                                                             : QStringLiteral("\n");
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // A final line break leaves an empty last element, which would add a blank line once eol is
    // appended below.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();

    const QString newLine = key + QLatin1Char('=') + value;
    int sectionStart = -1;  // line after the header of the first matching section
    int sectionEnd = -1;    // line after its last non-blank line
    for (int i = 0; i < lines.size(); ++i) {
        const QString sec = sectionName(lines[i]);
        if (!sec.isNull()) {
            if (sectionStart >= 0)
                break;
            if (sameName(sec, section)) {
                sectionStart = i + 1;
                sectionEnd = i + 1;
            }
            continue;
        }
        if (sectionStart < 0)
            continue;
        // A new key goes after the last non-blank line: for [a], x=1, a blank and [b], sectionEnd
        // is 2, so the entry lands before the blank.
        if (!lines[i].trimmed().isEmpty())
            sectionEnd = i + 1;
        const int eq = lines[i].indexOf(QLatin1Char('='));
        if (eq >= 0 && sameName(lines[i].left(eq).trimmed(), key)) {
            lines[i] = newLine;
            // Negative, so the insertion below is skipped, while sectionStart still says that the
            // section exists.
            sectionEnd = -2;  // replaced in place
            break;
        }
    }
    if (sectionStart < 0) {
        lines << (QLatin1Char('[') + section + QLatin1Char(']')) << newLine;
    } else if (sectionEnd >= 0) {
        lines.insert(sectionEnd, newLine);
    }

    const QString out = lines.join(eol) + eol;
    QByteArray encoded;
    if (utf16) {
        QStringEncoder enc(QStringEncoder::Utf16LE);
        encoded = QByteArray(kUtf16LeBom, 2) + QByteArray(enc(out));
    } else {
        encoded = (utf8Bom ? QByteArray(kUtf8Bom) : QByteArray()) + out.toUtf8();
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The result needs no check here: QSaveFile remembers a write error, commit() then returns
    // false and the old file stays.
    f.write(encoded);
    return f.commit();
}

}  // namespace CIniFile
