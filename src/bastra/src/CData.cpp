/*
 * Parses a leading decimal integer by hand, gathering the magnitude in a long long and applying
 * the sign last.
 */
#include "bastra/CData.h"

#include <climits>

int CData::convertInt() const
{
    const char* p = m_text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Clamping at 2147483648 keeps v * 10 from overflowing, yet "-2147483648" still comes out
        // exactly.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1; // saturate, keep scanning
    }
    if (negative)
        return static_cast<int>(-v < INT_MIN ? INT_MIN : -v);
    return static_cast<int>(v > INT_MAX ? INT_MAX : v);
}
