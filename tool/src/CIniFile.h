#pragma once
// Private-profile INI files: sections and keys match case-insensitively, the
// first match wins, values are trimmed and lose one pair of enclosing quotes,
// a missing file has no keys. Files are UTF-8 (BOM optional) or UTF-16 LE
// with a BOM; a write keeps the file's encoding and line ends.

#include <QString>

namespace CIniFile {

// Longest value handed out: the callers read into 260-character buffers.
constexpr int kMaxValueChars = 259;

// The value of key in section, or an empty text.
QString read(const QString& path, const QString& section, const QString& key);
// Same, from text already in memory (the file's decoded contents).
QString readFromText(const QString& text, const QString& section, const QString& key);
// Decodes file bytes by their BOM.
QString decode(const QByteArray& bytes);

// Sets key in section, adding the key or section when absent; creates the
// file when it does not exist. Returns false when the file cannot be written
// or the entry would not read back as written (a line break in any part, '='
// in the key, ']' in the section, blanks around either name, or a line that
// would read as a section header).
bool write(const QString& path, const QString& section, const QString& key, const QString& value);

}  // namespace CIniFile
