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

    // Whether the texts are English: a language file is configured and it
    // names itself (or its file name starts with) anything but "zh". Without
    // a language file the tool speaks Chinese.
    bool isEnglish() const;
    // A compiled-in text added after the original string table (UiText ids),
    // in the language of the texts; empty for an unknown id.
    QString uiText(int id) const;
    // Where each batch's results are appended: beside the settings file.
    QString reportLogPath() const;

private:
    QString languagePath() const;

    QString m_exeDir;
    QString m_settingsPath;
};

// The compiled-in string table (id -> text); empty for ids it lacks.
QString stringTable(int id);

// Texts the original table lacks, each in Chinese and English.
namespace UiText {
enum : int {
    AboutItem = 3001,
    StatusLine,         // %1 found, %2 checked
    BatchResult,        // %1 done, %2 failed
    BatchRunning,       // %1 running
    RetryFailed,
    ExportReport,
    NoDeviceChecked,
    AccountTooLong,
    PasswordTooLong,
    CloseWhileRunning,  // %1 devices still upgrading
    Succeeded,          // batch IP result word after the verb
    Failed,
    ReasonAuth,
    ReasonNoAnswer,     // %1 seconds
    ReasonDropped,      // %1 percent
    ReasonRejected,
    ReasonDeadline,     // %1 seconds
    ReasonFile,
    ReasonWrongVersion,
    ReasonAddressInUse,
    ReasonConnect,
    ReasonBadReply,
    ReasonUnknown,
    ReasonNotQueued,
    ReasonNoAddressLeft,
    ReasonWindowClosed,
    ResultDone,
    ResultFailed,
    ResultUnknown,
    ReportWriteFailed,  // %1 path
    ReportExported,     // %1 path
    CsvFilter,
    AboutTitle,
    AboutText,
    AboutOk,
    WasAddress,         // %1 old address
    ReportLogged,       // %1 path
};
}  // namespace UiText
// The text of id in Chinese or English.
QString uiTextTable(int id, bool english);
