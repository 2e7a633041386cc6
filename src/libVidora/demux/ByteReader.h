// An end-checked cursor over bytes that may stop short: every read checks the
// length first and fails past the end instead of reading it. The parsers tell
// "not here yet" (wait for the next block) from "wrong" by what failed.
#pragma once
#include <cstdint>

namespace demux {

class ByteReader {
public:
    ByteReader(const uint8_t* data, int len) : m_data(data), m_len(len < 0 ? 0 : len) {}

    int pos() const { return m_pos; }
    int left() const { return m_len - m_pos; }
    bool has(int n) const { return n >= 0 && left() >= n; }
    // The byte at the cursor without moving; false past the end.
    bool peek8(int* v) const
    {
        if (!has(1))
            return false;
        *v = m_data[m_pos];
        return true;
    }
    bool get8(int* v)
    {
        if (!peek8(v))
            return false;
        ++m_pos;
        return true;
    }
    bool get16(int* v)
    {
        if (!has(2))
            return false;
        *v = (m_data[m_pos] << 8) | m_data[m_pos + 1];
        m_pos += 2;
        return true;
    }
    // The next n bytes, moving past them; null when fewer are left.
    const uint8_t* take(int n)
    {
        if (!has(n))
            return nullptr;
        const uint8_t* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    bool skip(int n) { return take(n) != nullptr; }

private:
    const uint8_t* m_data;
    int m_len;
    int m_pos = 0;
};

} // namespace demux
