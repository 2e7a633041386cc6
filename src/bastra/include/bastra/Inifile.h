#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace CORE {

// Reads Windows private-profile (INI) files:
// - sections "[name]" and entries "key=value"; names compare without regard to
//   ASCII case; blanks around names and values are dropped; one pair of
//   matching quotes (' or ") around a value is dropped;
// - the first section of a name is the one searched, and the first matching key
//   in it wins; lines starting with ';' and lines without '=' are ignored;
// - UTF-8 (with or without BOM) and UTF-16 LE with BOM; values come out as UTF-8;
// - a missing or unreadable file has no keys.
// The file is read afresh at every call, so edits take effect at once; no state
// is kept, and any thread may call.
class Inifile {
public:
    static Inifile& defaultInifile();

    // Copies the value of key in section of fileName into buffer, cut to
    // bufferSize - 1 bytes and terminated, and returns 0. Returns 1 when the key
    // (or the file) is not there; buffer then holds the empty text.
    int read_profile_string(const char* section, const char* key, char* buffer,
                            size_t bufferSize, const char* fileName);

    // The lookup on file contents already in memory (raw bytes, any of the
    // encodings above). True and value set when the key is present.
    static bool findValue(std::string_view contents, std::string_view section,
                          std::string_view key, std::string& value);
};

} // namespace CORE
