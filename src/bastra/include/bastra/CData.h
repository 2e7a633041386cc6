#pragma once
#include <cstddef>
#include <string>

// A string value (settings, names). Global like the decode library expects,
// and also reachable as CORE::CData.
class CData {
public:
    CData() = default;
    CData(const char* s) : m_text(s ? s : "") {}
    CData(std::string s) : m_text(std::move(s)) {}

    CData& operator=(const char* s)
    {
        m_text = s ? s : "";
        return *this;
    }

    const char* c_str() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    size_t length() const { return m_text.size(); }

    // The decimal integer the text spells: optional blanks, an optional sign,
    // digits; reading stops at the first other character. Text without digits
    // gives 0; values beyond int saturate at INT_MIN / INT_MAX.
    int convertInt() const;

    bool operator==(const CData& o) const { return m_text == o.m_text; }
    bool operator==(const char* s) const { return s && m_text == s; }

private:
    std::string m_text;
};

namespace CORE {
using ::CData;
}
