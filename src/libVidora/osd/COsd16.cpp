/*
 * Supplies the cell size, line layout and glyph spacing of the 16-pixel face as one constant
 * variant; the base classes do the drawing.
 */
#include "osd/COsd16.h"

namespace {

const OsdVariant kVariant = {
    .fontName = "16",
    .cell = 16,
    .glyphBytes = 32,
    .lineCount = 7,
    .positionedLines = 6,
    .bottomRightLine = true,
    .logBadLine = false,
    .advance = {8, 12, 12, 18},
    .timeAdvance = {7, 7, 7, 12, 12, 7, 10, 12, 7, 10, 24, 16, 16, 24, 7, 10, 12, 7, 12, 10, 7, 12},
    .timeStartOffset = 0,
    .floatSkip = 5,
};

} // namespace

COsd16::COsd16() : COsdFace(kVariant) {}
