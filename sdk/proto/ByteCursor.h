// End-checked little-endian reader and writer for protocol messages.
// A read past the end sets the cursor's fail flag and yields zeros, so a
// parser checks ok() once at the end instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tevra::proto {

class CByteReader {
public:
    CByteReader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}

    bool ok() const { return m_ok; }
    size_t remaining() const { return static_cast<size_t>(m_end - m_p); }
    const uint8_t* position() const { return m_p; }

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }

    bool bytes(void* out, size_t n)
    {
        if (!need(n)) {
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, m_p, n);
        m_p += n;
        return true;
    }
    // A fixed-size text field; the result stops at the first NUL.
    std::string text(size_t field)
    {
        if (!need(field))
            return {};
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(m_p, 0, field));
        std::string s(reinterpret_cast<const char*>(m_p), nul ? static_cast<size_t>(nul - m_p) : field);
        m_p += field;
        return s;
    }
    bool skip(size_t n)
    {
        if (!need(n))
            return false;
        m_p += n;
        return true;
    }

private:
    bool need(size_t n)
    {
        if (!m_ok || remaining() < n) {
            m_ok = false;
            return false;
        }
        return true;
    }
    uint64_t take(size_t n)
    {
        if (!need(n))
            return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(m_p[i]) << (8 * i);
        m_p += n;
        return v;
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
    bool m_ok = true;
};

class CByteWriter {
public:
    explicit CByteWriter(std::vector<uint8_t>& out) : m_out(out) {}

    void u8(uint8_t v) { put(v, 1); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    // Zero-padded text field, always leaving room for the terminator.
    void text(const std::string& s, size_t field)
    {
        size_t n = s.size() < field ? s.size() : field - 1;
        bytes(s.data(), n);
        m_out.insert(m_out.end(), field - n, 0);
    }
    void zeros(size_t n) { m_out.insert(m_out.end(), n, 0); }

private:
    void put(uint64_t v, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t>& m_out;
};

} // namespace tevra::proto
