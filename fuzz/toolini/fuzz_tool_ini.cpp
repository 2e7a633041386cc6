// Input: one byte n, then n bytes "section\0key" (split at the first zero),
// then the file bytes (UTF-8, or UTF-16 LE behind its BOM). The bytes are
// read from memory and, through a real file, as the tool reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "CIniFile.h"
#include "FuzzTempPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t n = data[0];
    if (n > size - 1)
        n = size - 1;
    const char* names = reinterpret_cast<const char*>(data + 1);
    QByteArray nameBytes(names, static_cast<qsizetype>(n));
    qsizetype zero = nameBytes.indexOf('\0');
    QString section = QString::fromUtf8(zero < 0 ? nameBytes : nameBytes.left(zero));
    QString key = zero < 0 ? QString() : QString::fromUtf8(nameBytes.mid(zero + 1));

    QByteArray file(names + n, static_cast<qsizetype>(size - 1 - n));
    QString text = CIniFile::decode(file);
    QString value = CIniFile::readFromText(text, section, key);
    // A value is one line, and never longer than the callers' buffers take.
    if (value.contains(QLatin1Char('\n')) || value.size() > CIniFile::kMaxValueChars)
        std::abort();
    CIniFile::readFromText(text, QStringLiteral("LangContext"), QStringLiteral("language"));

    static const QString path = QString::fromStdString(fuzzTempPath("fuzz_tool_ini.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(file);
    f.close();
    if (CIniFile::read(path, section, key) != value)
        std::abort();
    return 0;
}
