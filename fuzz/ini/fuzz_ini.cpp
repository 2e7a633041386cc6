// Input: one byte n, then n bytes "section\0key" (split at the first zero),
// then the file contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
    return 0;
}
