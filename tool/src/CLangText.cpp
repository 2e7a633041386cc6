/*
 * Finds the tool's texts and settings through two INI files. The constructor works out the
 * directory and the settings path once; lookups then go through CIniFile. languagePath() is the
 * switch behind the texts: when it yields a path, text() asks that file, otherwise the compiled-in
 * string table, and isEnglish() uses the same path to choose the language of uiText().
 */
#include "CLangText.h"

#include "CIniFile.h"

#include <QCoreApplication>
#include <QFileInfo>

CLangText::CLangText(const QString& executablePath)
{
    const QString exe = executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                 : executablePath;
    const int slash = exe.lastIndexOf(QLatin1Char('/'));
    m_exeDir = exe.left(slash + 1);
    m_settingsPath = settingsPathFor(exe);
}

QString CLangText::settingsPathFor(const QString& exe)
{
    // Only the file name's own extension is replaced: a dot in a directory
    // name must not cut the path.
    const int slash = exe.lastIndexOf(QLatin1Char('/'));
    const int dot = exe.lastIndexOf(QLatin1Char('.'));
    // In /opt/a.b/tool the last dot lies before the slash, so the result is /opt/a.b/tool.ini. A
    // leading dot is no extension either: .tool becomes .tool.ini.
    const QString stem = dot > slash + 1 ? exe.left(dot) : exe;
    return stem + QStringLiteral(".ini");
}

QString CLangText::languagePath() const
{
    const QString name = CIniFile::read(m_settingsPath, QStringLiteral("LangContext"),
                                        QStringLiteral("language"));
    // m_exeDir keeps its trailing slash, so the name can be appended directly.
    return name.isEmpty() ? QString() : m_exeDir + name;
}

bool CLangText::hasLanguageFile() const
{
    // The configured name alone decides; whether the file exists is not checked.
    return !languagePath().isEmpty();
}

QString CLangText::text(const char* section, const char* key, int stringId) const
{
    const QString lang = languagePath();
    // A key the language file lacks gives an empty text, without a try at the string table;
    // textOr() covers that case.
    if (!lang.isEmpty())
        return CIniFile::read(lang, QString::fromLatin1(section), QString::fromLatin1(key));
    return stringId ? stringTable(stringId) : QString();
}

QString CLangText::textOr(const char* section, const char* key, const QString& fallback,
                          int stringId) const
{
    const QString t = text(section, key, stringId);
    return t.isEmpty() ? fallback : t;
}

QString CLangText::setting(const char* section, const char* key) const
{
    return CIniFile::read(m_settingsPath, QString::fromLatin1(section), QString::fromLatin1(key));
}

bool CLangText::settingsFileExists() const
{
    return QFileInfo(m_settingsPath).isFile();
}

bool CLangText::writeSetting(const char* section, const char* key, const QString& value) const
{
    return CIniFile::write(m_settingsPath, QString::fromLatin1(section), QString::fromLatin1(key),
                           value);
}

QString CLangText::upgradeAccount() const
{
    const QString a = setting("upgrade", "UpgradeAccount");
    return a.isEmpty() ? QStringLiteral("admin") : a;
}

QString CLangText::upgradePassword() const
{
    return setting("upgrade", "UpgradePassword");
}

bool CLangText::isEnglish() const
{
    const QString lang = languagePath();
    if (lang.isEmpty())
        return false;
    QString locale = CIniFile::read(lang, QStringLiteral("LangContext"), QStringLiteral("locale"));
    // Without a locale entry, zh_CN.ini counts as Chinese and english.ini as English.
    if (locale.isEmpty())
        locale = QFileInfo(lang).fileName();
    return !locale.startsWith(QLatin1String("zh"), Qt::CaseInsensitive);
}

QString CLangText::uiText(int id) const
{
    return uiTextTable(id, isEnglish());
}

QString CLangText::reportLogPath() const
{
    QString stem = m_settingsPath;
    // Relies on settingsPathFor() ending its result in these four characters: tool.ini becomes
    // tool-report.csv.
    stem.chop(4);  // ".ini"
    return stem + QStringLiteral("-report.csv");
}
