#include "H264ParserHelper.h"

#include <cstring>

int CH264ParserHelper::nextNal(const uint8_t* buf, int len, int from)
{
    if (buf == nullptr || from < 0)
        return -1;
    // Look for the 01 of 00 00 01 with memchr; the header byte must follow it.
    int i = from + 2;
    while (i < len - 1) {
        const void* hit = std::memchr(buf + i, 0x01, static_cast<size_t>(len - 1 - i));
        if (hit == nullptr)
            return -1;
        i = static_cast<int>(static_cast<const uint8_t*>(hit) - buf);
        if (buf[i - 1] == 0 && buf[i - 2] == 0)
            return i + 1;
        ++i;
    }
    return -1;
}

bool CH264ParserHelper::ParseRealNal(const uint8_t* buf, int len, const uint8_t*& nal, int& nalLen)
{
    for (int h = nextNal(buf, len, 0); h >= 0; h = nextNal(buf, len, h)) {
        int type = buf[h] & 0x1F;
        if (type != 1 && type != 2 && type != 5)
            continue;
        if (h < 4)
            continue; // three-byte start code at offset 0: no room for the 4-byte contract
        nal = buf + h - 4;
        nalLen = len - (h - 4);
        return true;
    }
    return false;
}

namespace {

// MSB-first bit reader over an RBSP that drops emulation prevention bytes
// (00 00 03) as it goes; it stops quietly at the end of the buffer.
class BitReader {
public:
    BitReader(const uint8_t* p, int len) : m_p(p), m_len(len) {}

    bool bit(unsigned& out)
    {
        if (m_bit == 0) {
            if (!loadByte())
                return false;
        }
        --m_bit;
        out = (m_cur >> m_bit) & 1u;
        return true;
    }

    // ue(v); values beyond 32 bits of code are treated as unreadable.
    bool ue(uint32_t& out)
    {
        int zeros = 0;
        unsigned b = 0;
        for (;;) {
            if (!bit(b))
                return false;
            if (b)
                break;
            if (++zeros > 31)
                return false;
        }
        uint32_t v = 0;
        for (int i = 0; i < zeros; ++i) {
            if (!bit(b))
                return false;
            v = (v << 1) | b;
        }
        out = ((1u << zeros) - 1u) + v;
        return true;
    }

private:
    bool loadByte()
    {
        if (m_pos >= m_len)
            return false;
        uint8_t b = m_p[m_pos++];
        if (b == 0x03 && m_zeros >= 2) {
            m_zeros = 0;
            if (m_pos >= m_len)
                return false;
            b = m_p[m_pos++];
        }
        m_zeros = b == 0 ? m_zeros + 1 : 0;
        m_cur = b;
        m_bit = 8;
        return true;
    }

    const uint8_t* m_p;
    int m_len;
    int m_pos = 0;
    int m_zeros = 0;
    unsigned m_cur = 0;
    int m_bit = 0;
};

} // namespace

int CH264ParserHelper::ParseSlice(const uint8_t* buf, int len)
{
    if (buf == nullptr || len <= 0)
        return FRAME_UNKNOWN;
    BitReader br(buf, len);
    uint32_t firstMb = 0, sliceType = 0;
    if (!br.ue(firstMb) || !br.ue(sliceType) || sliceType > 9)
        return FRAME_UNKNOWN;
    switch (sliceType % 5) {
    case 2: // I
    case 4: // SI
        return FRAME_I;
    case 1:
        return FRAME_B;
    default: // P, SP
        return FRAME_P;
    }
}

bool CH264ParserHelper::isHasSPS(const uint8_t* buf, int len)
{
    for (int h = nextNal(buf, len, 0); h >= 0; h = nextNal(buf, len, h))
        if ((buf[h] & 0x1F) == 7)
            return true;
    return false;
}
