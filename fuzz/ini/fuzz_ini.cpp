// Input: one byte n, then n bytes "section\0key" (split at the first zero),
// then the file contents. The contents are read both from memory and, through
// a real file, by the reader the library calls, into a caller's buffer whose
// size comes from the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "FuzzTempPath.h"
#include "bastra/Inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t n = data[0];
    if (n > size - 1)
        n = size - 1;
    std::string_view names(reinterpret_cast<const char*>(data + 1), n);
    std::string_view contents(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);
    size_t zero = names.find('\0');
    std::string_view section = names.substr(0, zero);
    std::string_view key = zero == std::string_view::npos ? std::string_view() : names.substr(zero + 1);

    std::string value;
    if (CORE::Inifile::findValue(contents, section, key, value)) {
        // A value is one trimmed line.
        if (value.find('\n') != std::string::npos)
            std::abort();
    }
    // The same text without a BOM, as a key that is always asked for.
    std::string other;
    CORE::Inifile::findValue(contents, "Param", "MaxFrameCount", other);

    // The file side: same answer, cut to the buffer and always terminated.
    static const std::string path = fuzzTempPath("fuzz_ini.ini");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(contents.data(), 1, contents.size(), f);
        std::fclose(f);
    } else {
        return 0;
    }
    // C strings: names end at their first zero.
    const std::string sec(section.substr(0, section.find('\0'))), k(key.substr(0, key.find('\0')));
    const size_t room = 1 + (size % 40);
    std::vector<char> buffer(room, 'x');
    int rc = CORE::Inifile::defaultInifile().read_profile_string(sec.c_str(), k.c_str(), buffer.data(), room,
                                                                 path.c_str());
    std::string fromMemory;
    bool found = CORE::Inifile::findValue(contents, sec, k, fromMemory);
    // The caller's buffer is a C string: a value ends at its first zero there.
    const std::string expect = fromMemory.substr(0, room - 1);
    if (rc != (found ? 0 : 1) || std::string(buffer.data()) != expect.substr(0, expect.find('\0')))
        std::abort();
    return 0;
}
