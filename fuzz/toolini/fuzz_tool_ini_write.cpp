// The tool's rewrite of an existing settings file.
// Input: one byte n, then n bytes "section\0key\0value" (split at the zeros),
// then the existing file's bytes (UTF-8, or UTF-16 LE behind its BOM).
// A write that reports success must leave a file that reads back the value
// under that section and key, in the file's own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include "CIniFile.h"
#include "FuzzTempPath.h"

namespace {

// What the reader makes of "key=value": trimmed, one pair of quotes dropped, capped.
QString asRead(const QString& value)
{
    QString v = value.trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v.left(CIniFile::kMaxValueChars);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t n = data[0];
    if (n > size - 1)
        n = size - 1;
    const char* names = reinterpret_cast<const char*>(data + 1);
    QList<QByteArray> parts = QByteArray(names, qsizetype(n)).split('\0');
    while (parts.size() < 3)
        parts.append(QByteArray());
    const QString section = QString::fromUtf8(parts[0]);
    const QString key = QString::fromUtf8(parts[1]);
    const QString value = QString::fromUtf8(parts[2]);
    const QByteArray before(names + n, qsizetype(size - 1 - n));

    static const QString path = QString::fromStdString(fuzzTempPath("fuzz_tool_ini_write.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(before);
    }
    if (!CIniFile::write(path, section, key, value))
        return 0;

    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray after = f.readAll();
    // The encoding is kept: a UTF-16 file stays UTF-16, a BOM stays.
    if (before.startsWith("\xFF\xFE") != after.startsWith("\xFF\xFE")
        || before.startsWith("\xEF\xBB\xBF") != after.startsWith("\xEF\xBB\xBF"))
        std::abort();
    if (CIniFile::read(path, section, key) != asRead(value))
        std::abort();
    return 0;
}
