// Glyph lookup in the built-in OSD fonts (OsdFontTables.h).
//
// A short-lived object: one per text change or renderer initialisation. It
// holds only pointers into read-only tables, so any thread may use its own
// instance without a lock.
#pragma once
#include <cstdint>

class COsdFont {
public:
    COsdFont();

    // "24", "16" or "8" selects that family; any other name (or null) "24".
    void setSize(const char* name);

    // Copies the cell of the one-byte character *character into dst
    // (glyphBytes bytes; a cell shorter than that is zero-padded, a longer one
    // cut). Codes without a glyph give a blank cell.
    void getAsciiGlyph(const char* character, uint8_t* dst, int glyphBytes) const;

    // Copies the cell of the two-byte GB2312 character character[0..1] into
    // dst. A code outside the table (lead byte not 0xA1-0xF7 or trail byte not
    // 0xA1-0xFE) is not looked up and gives a blank cell.
    void getHzGlyph(const uint8_t* character, uint8_t* dst, int glyphBytes) const;

    int cellSize() const { return m_cell; }
    int cellBytes() const { return m_cellBytes; }

private:
    void copyCell(const unsigned char* cell, uint8_t* dst, int glyphBytes) const;

    const unsigned char* m_ascii;
    const unsigned char* m_hz;
    int m_cell;
    int m_cellBytes;
};
