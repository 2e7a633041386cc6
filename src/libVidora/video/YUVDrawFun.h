// Picture utilities: describing, allocating and copying planar YUV 4:2:0
// pictures, the smoothing filter, YUV to 24-bit BGR, and BMP / JPEG writers.
// None keeps state or takes a lock; each works on buffers its caller owns, so
// any thread may call them as long as no other thread touches those buffers.
#pragma once
#include <cstdint>

struct AVFrame;

// Description of a picture: four plane pointers and four line sizes (bytes from
// one row to the next). It has the layout of the first four entries of
// AVFrame::data / AVFrame::linesize and of the arrays av_image_* functions
// take, so pic.data and pic.linesize can be passed to them directly. Named so
// that it cannot clash with anything FFmpeg declares.
struct PictureDesc {
    uint8_t* data[4];
    int linesize[4];
};

// Format codes of the description helpers.
enum PictureFormat {
    PICTURE_FORMAT_YUV420P = 1, // planar YUV 4:2:0 (any unknown code means this too)
    PICTURE_FORMAT_BGRA = 2     // packed 32-bit B, G, R, A
};

// Points pic at frame's planes (no copy).
void pictureFromFrame(PictureDesc* pic, const AVFrame* frame);

// Allocates a tightly packed picture (line sizes = plane widths, planes one
// after the other in one block) into pic; on failure pic is all zero.
void allocPicture(PictureDesc* pic, int format, int width, int height);
// Frees what allocPicture allocated and zeroes pic; safe on a zeroed pic.
void freePicture(PictureDesc* pic);
// Points pic at a tightly packed picture of that format held in buffer.
void fillPicture(PictureDesc* pic, uint8_t* buffer, int format, int width, int height);
// Copies a tightly packed YUV 4:2:0 picture (Y of width x height, then U and V
// of width / 2 x height / 2 each) into dst's planes, honouring dst's line
// sizes. format is ignored.
void copyPicture(PictureDesc* dst, const uint8_t* src, int format, int width, int height);

// 3 x 3 box smoothing of the luma plane, in place; rows y = 0 .. height - 3 are
// rewritten, each pixel becoming the mean of itself and its right and lower
// neighbours. The two rightmost columns take their right-hand neighbours from
// the start of the next row, so the filter reads two bytes past the last luma
// row: the plane must be followed by at least two readable bytes, as the
// chroma planes of allocPicture / fillPicture pictures are.
void medialFilter(PictureDesc* pic, int width, int height);

// Converts YUV 4:2:0 to 24-bit B, G, R, rows bottom-up (the first output row is
// the last picture row), width * height * 3 bytes. Integer table arithmetic;
// the result is exact to the fixed formula. Returns 0.
int yuvToBgr24(const PictureDesc* src, uint8_t* dst, int width, int height);

// Both writers write the file under a temporary name in the same folder
// ("<path>.<pid>-<n>.tmp") and rename it to `path` once it is complete, so the
// path holds either the whole picture or whatever it held before: a write
// that fails (a full disk) leaves no file and no temporary behind. They return
// false with errno set on any failure.

// Writes a 24-bit Windows bitmap of the bottom-up BGR pixels (width * 3 bytes a
// row). False when an argument is missing or negative or the file cannot be
// made or written whole.
bool saveBmpFile(const char* path, const uint8_t* pixels, int width, int height);

// Writes a JPEG (quality 100) of the bottom-up BGR pixels. The pixels are turned
// into top-down R, G, B in place first and stay so. False when pixels are
// missing, a size is 0, the file cannot be made or written whole, or libjpeg fails.
bool saveJpegFile(const char* path, uint8_t* pixels, int width, int height);
