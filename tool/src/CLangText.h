#pragma once
// Text lookup and the tool's settings. The settings file sits beside the
// executable and is named after it; its [LangContext] language value names a
// language file in the executable's directory. Both are read anew on every
// lookup, so a language switch shows on the next dialog.

#include <QString>

class CLangText {
public:
    // Paths worked out from the executable's full path.
    explicit CLangText(const QString& executablePath = QString());

    static QString settingsPathFor(const QString& executablePath);

    const QString& executableDir() const { return m_exeDir; }
    const QString& settingsPath() const { return m_settingsPath; }

    // Whether [LangContext] language names a language file.
    bool hasLanguageFile() const;
    // The language file's value of section/key when one is configured (empty
    // when absent), else string-table entry stringId (0: none).
    QString text(const char* section, const char* key, int stringId = 0) const;
    // Same, with a default for an empty result.
    QString textOr(const char* section, const char* key, const QString& fallback,
                   int stringId = 0) const;

    QString setting(const char* section, const char* key) const;
    bool settingsFileExists() const;
    bool writeSetting(const char* section, const char* key, const QString& value) const;

    // Upgrade presets: account "admin" when absent, password empty.
    QString upgradeAccount() const;
    QString upgradePassword() const;

private:
    QString languagePath() const;

    QString m_exeDir;
    QString m_settingsPath;
};

// The compiled-in string table (id -> text); empty for ids it lacks.
QString stringTable(int id);
