/*
 * Finds one key in an INI text without building a table of it. read_profile_string loads the whole
 * file, findValue uses the BOM to bring the bytes to UTF-8, and lookup scans line by line and
 * stops at the first match. The scan works on views into the loaded contents, so the value is
 * copied into the caller's string before those contents are destroyed. Nothing is kept between
 * calls, which lets one shared instance serve every caller.
 */
#include "bastra/Inifile.h"

#include <cstdio>
#include <cstring>

namespace CORE {

namespace {

// '\n' is absent because lookup splits on it first; '\r' is included so that trim removes the rest
// of a CRLF line end.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Folds A-Z alone, whatever the locale; bytes of multi-byte UTF-8 characters must match
        // exactly.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

void appendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 LE (BOM already skipped) to UTF-8; unpaired surrogates become U+FFFD
// and an odd last byte is dropped.
std::string utf16leToUtf8(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    const size_t units = in.size() / 2;
    auto unitAt = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(in[2 * i]))
            | static_cast<unsigned>(static_cast<unsigned char>(in[2 * i + 1])) << 8;
    };
    for (size_t i = 0; i < units; ++i) {
        unsigned u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            unsigned lo = unitAt(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

bool lookup(std::string_view text, std::string_view section, std::string_view key,
            std::string& value)
{
    // Once the wanted section begins, both flags stay true until the next line starting with '['
    // ends the search.
    bool inWanted = false;
    bool seenWanted = false;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and repeat
        // that line forever.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (seenWanted)
                return false; // only the first section of that name is searched
            line.remove_prefix(1);
            size_t close = line.find(']');
            // Without a ']' close is npos and the rest of the line is the name; text after a ']'
            // is ignored.
            inWanted = equalsNoCase(trim(line.substr(0, close)), section);
            seenWanted = inWanted;
            continue;
        }
        if (!inWanted)
            continue;
        // Splitting at the first '=' keeps later ones in the value: "Key=a=b" yields "a=b".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || !equalsNoCase(trim(line.substr(0, eq)), key))
            continue;
        std::string_view v = trim(line.substr(eq + 1));
        // The size check stops a lone quote from counting as both ends. Blanks inside the quotes
        // survive, since trim ran before they were removed.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        value.assign(v);
        return true;
    }
    return false;
}

bool readFile(const char* fileName, std::string& out)
{
    FILE* f = std::fopen(fileName, "rb");
    if (!f)
        return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, n);
    // fread returns 0 at the end of the file and on an error alike; a file that fails partway is
    // treated as unreadable, not searched in part.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

Inifile& Inifile::defaultInifile()
{
    static Inifile instance;
    return instance;
}

bool Inifile::findValue(std::string_view contents, std::string_view section,
                        std::string_view key, std::string& value)
{
    if (contents.size() >= 2 && static_cast<unsigned char>(contents[0]) == 0xFF
        && static_cast<unsigned char>(contents[1]) == 0xFE) {
        // Needs a named local: lookup holds views into it until the value has been copied out.
        std::string utf8 = utf16leToUtf8(contents.substr(2));
        return lookup(utf8, section, key, value);
    }
    // Left in place, the BOM would hide the '[' of a section header on the first line.
    if (contents.size() >= 3 && contents.substr(0, 3) == "\xEF\xBB\xBF")
        contents.remove_prefix(3);
    return lookup(contents, section, key, value);
}

int Inifile::read_profile_string(const char* section, const char* key, char* buffer,
                                 size_t bufferSize, const char* fileName)
{
    // Done before any early return, so that every failure leaves the empty text. A null or
    // zero-sized buffer is skipped, and the return code then still tells whether the key exists.
    if (buffer && bufferSize > 0)
        buffer[0] = '\0';
    if (!section || !key || !fileName)
        return 1;
    std::string contents;
    std::string value;
    if (!readFile(fileName, contents) || !findValue(contents, section, key, value))
        return 1;
    if (buffer && bufferSize > 0) {
        // With bufferSize 8 a ten-byte value gives n = 7, and buffer[7] takes the terminator. The
        // cut counts bytes, not characters.
        size_t n = value.size() < bufferSize - 1 ? value.size() : bufferSize - 1;
        std::memcpy(buffer, value.data(), n);
        buffer[n] = '\0';
    }
    return 0;
}

} // namespace CORE
