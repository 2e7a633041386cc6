// The built-in OSD font tables. They are generated at build time by
// fontgen/osd_fontgen from fonts installed by Debian packages (see extra.cmake
// and the README's section on fonts); only the generator is kept in the
// repository.
//
// Every cell is a square 1-bit bitmap, rows top to bottom, each row
// ceil(cell / 8) bytes, most significant bit = leftmost pixel. The ASCII
// tables are indexed by character code; the GB2312 tables hold rows 0xA1-0xF7
// of GB2312, 94 cells each, in code order (the HZK16 / HZK24 layout).
#pragma once
#include <cstdint>

constexpr int kOsdFontAsciiCells = 255;
constexpr int kOsdFontHzRows = 87;  // lead bytes 0xA1..0xF7
constexpr int kOsdFontHzCols = 94;  // trail bytes 0xA1..0xFE
constexpr int kOsdFontHzCells = kOsdFontHzRows * kOsdFontHzCols; // 8178
constexpr int kOsdFontBytes24 = 72; // 24 x 24
constexpr int kOsdFontBytes16 = 32; // 16 x 16

// Family "24": 24 x 24 cells.
extern const unsigned char g_osdFontAscii24[kOsdFontAsciiCells * kOsdFontBytes24];
extern const unsigned char g_osdFontHz24[kOsdFontHzCells * kOsdFontBytes24];
// Family "16": 16 x 16 cells.
extern const unsigned char g_osdFontAscii16[kOsdFontAsciiCells * kOsdFontBytes16];
extern const unsigned char g_osdFontHz16[kOsdFontHzCells * kOsdFontBytes16];
// Family "8": 16 x 16 cells holding a smaller face.
extern const unsigned char g_osdFontAscii8[kOsdFontAsciiCells * kOsdFontBytes16];
extern const unsigned char g_osdFontHz8[kOsdFontHzCells * kOsdFontBytes16];
