/*
 * Finds one-bit glyphs in the built-in font tables and copies them out. setSize switches tables
 * and cell size together, and a character without a cell gives a blank glyph instead of an error.
 */
#include "osd/COsdFont.h"

#include "osd/OsdFontTables.h"

#include <algorithm>
#include <cstring>

COsdFont::COsdFont() { setSize("24"); }

void COsdFont::setSize(const char* name) {
    if (name && std::strcmp(name, "16") == 0) {
        m_ascii = g_osdFontAscii16;
        m_hz = g_osdFontHz16;
        m_cell = 16;
        m_cellBytes = kOsdFontBytes16;
    } else if (name && std::strcmp(name, "8") == 0) {
        m_ascii = g_osdFontAscii8;
        m_hz = g_osdFontHz8;
        m_cell = 16;
        m_cellBytes = kOsdFontBytes16;
    } else {
        // A null or unknown name also ends here, so the table pointers are always set.
        m_ascii = g_osdFontAscii24;
        m_hz = g_osdFontHz24;
        m_cell = 24;
        m_cellBytes = kOsdFontBytes24;
    }
}

void COsdFont::copyCell(const unsigned char* cell, uint8_t* dst, int glyphBytes) const {
    if (!dst || glyphBytes <= 0) return;
    // A larger destination is padded with zeros, a smaller one gets only the start of the cell.
    int n = cell ? std::min(glyphBytes, m_cellBytes) : 0;
    if (n > 0) std::memcpy(dst, cell, static_cast<size_t>(n));
    if (glyphBytes > n) std::memset(dst + n, 0, static_cast<size_t>(glyphBytes - n));
}

void COsdFont::getAsciiGlyph(const char* character, uint8_t* dst, int glyphBytes) const {
    const unsigned char code = character ? static_cast<unsigned char>(*character) : 0;
    const unsigned char* cell =
        code < kOsdFontAsciiCells ? m_ascii + static_cast<size_t>(code) * m_cellBytes : nullptr;
    copyCell(cell, dst, glyphBytes);
}

void COsdFont::getHzGlyph(const uint8_t* character, uint8_t* dst, int glyphBytes) const {
    const unsigned char* cell = nullptr;
    if (character) {
        const int b0 = character[0], b1 = character[1];
        // Both bytes count from 0xA1: 0xC4 0xEA is row 35, column 73. The check comes first
        // because other bytes would index outside the table.
        if (b0 >= 0xA1 && b0 < 0xA1 + kOsdFontHzRows && b1 >= 0xA1 && b1 < 0xA1 + kOsdFontHzCols)
            cell = m_hz + static_cast<size_t>((b0 - 0xA1) * kOsdFontHzCols + (b1 - 0xA1)) * m_cellBytes;
    }
    copyCell(cell, dst, glyphBytes);
}
