/*
 * Supplies the variant of the "8" face, whose cells are 16 pixels and whose date-time line starts
 * 6 pixels left of its set position.
 */
#include "osd/COsd8.h"

namespace {

const OsdVariant kVariant = {
    .fontName = "8",
    .cell = 16,
    .glyphBytes = 32,
    .lineCount = 7,
    .positionedLines = 6,
    .bottomRightLine = true,
    .logBadLine = false,
    .advance = {8, 12, 12, 18},
    .timeAdvance = {6, 6, 6, 9, 7, 6, 8, 8, 6, 8, 11, 10, 11, 8, 6, 8, 8, 6, 8, 8, 6, 8},
    .timeStartOffset = -6,
    .floatSkip = 5,
};

} // namespace

COsd8::COsd8() : COsdFace(kVariant) {}
