#include "YUVDrawFun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" {
#include <jpeglib.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace {

AVPixelFormat pixelFormatOf(int format)
{
    return format == VIDORA_FORMAT_BGR32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
}

// Colour conversion tables: T(i) = round(i * k * 4096) for
// k = 0.3456 (U into G), 0.7145 (V into G), 1.402 (V into R), 1.771 (U into B).
// A pixel is B = Y + (T(U, 1.771) >> 12) - 227,
// G = Y - ((T(U, 0.3456) + T(V, 0.7145)) >> 12) + 136, R = Y + (T(V, 1.402) >> 12) - 180,
// each clamped to 0 .. 255.
constexpr int roundedTerm(int i, double k)
{
    return static_cast<int>(i * k * 4096.0 + 0.5);
}

// High half of a 16 x 16-bit product; the vectoriser turns it into one multiply.
constexpr uint16_t mulHigh(uint16_t a, uint16_t b)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(a) * b) >> 16);
}

// The terms of G by 16-bit arithmetic, T(U, 0.3456) = 1415 U + round(0.5776 U)
// and T(V, 0.7145) = 2926 V + round(0.592 V), the rounded parts a multiply each;
// both mod 2^16, as 16-bit lanes wrap.
constexpr uint16_t greenTermU(uint16_t u)
{
    return static_cast<uint16_t>(u * 1415 + ((mulHigh(static_cast<uint16_t>(u << 1), 37853) + 1) >> 1));
}
constexpr uint16_t greenTermV(uint16_t v)
{
    return static_cast<uint16_t>(v * 2926 + ((mulHigh(static_cast<uint16_t>(v << 1), 38797) + 1) >> 1));
}

// What a 2 x 2 block's chroma adds to its luma, per channel.
struct ChromaOffsets {
    int16_t b, g, r;
};

// The offsets in 16-bit arithmetic throughout, so that the chroma loop runs in
// 16-bit lanes. For B and R, T >> 12 is one multiply. G needs the sum of two
// terms >> 12: that is q or q + 1 for q = (T(U) >> 12) + (T(V) >> 12), again a
// multiply each, and bit 12 of the sum tells which; the sum's low 16 bits
// (greenTermU + greenTermV) hold that bit exactly.
constexpr ChromaOffsets chromaOffsets(uint16_t u, uint16_t v)
{
    const uint16_t q = static_cast<uint16_t>(mulHigh(u, 22649) + mulHigh(v, 46812));
    const uint16_t low = static_cast<uint16_t>(greenTermU(u) + greenTermV(v));
    return {static_cast<int16_t>(mulHigh(static_cast<uint16_t>(u << 1), 58032) - 227),
            static_cast<int16_t>(136 - q - (((low >> 12) - q) & 1)),
            static_cast<int16_t>(mulHigh(static_cast<uint16_t>(v << 1), 45940) - 180)};
}

// Each piece of chromaOffsets against the rounded definition, for every sample
// value, at compile time.
constexpr bool offsetsMatchTables()
{
    for (int i = 0; i < 256; ++i) {
        const auto s = static_cast<uint16_t>(i), s2 = static_cast<uint16_t>(i << 1);
        if (mulHigh(s2, 58032) != roundedTerm(i, 1.771) >> 12 || mulHigh(s2, 45940) != roundedTerm(i, 1.402) >> 12
            || mulHigh(s, 22649) != roundedTerm(i, 0.3456) >> 12 || mulHigh(s, 46812) != roundedTerm(i, 0.7145) >> 12
            || greenTermU(s) != (roundedTerm(i, 0.3456) & 0xFFFF) || greenTermV(s) != (roundedTerm(i, 0.7145) & 0xFFFF))
            return false;
    }
    return true;
}
static_assert(offsetsMatchTables(), "integer colour offsets differ from the tables");

// Pixels per pass: the clamping bytes of one chunk fit in L1 beside its rows.
constexpr int kChunk = 512;

// A channel is clamp(Y + c) with c in -227 .. 224. In bytes, with no widening:
// min(max(Y, lo), hi) + add with lo = max(-c, 0), hi = 255 - max(c, 0) and
// add = c mod 256; the clamped Y keeps Y + c inside 0 .. 255, so the byte sum
// cannot wrap. The chroma pass stores the nine bytes (lo, hi, add of B, G, R)
// of each 2 x 2 block as 16-bit words holding the byte twice, which the row
// pass reads as bytes, one per column: no shuffles to spread a block over its
// two columns.
enum ClampByte { kBLo, kBHi, kBAdd, kGLo, kGHi, kGAdd, kRLo, kRHi, kRAdd, kClampBytes };
using ClampRow = uint16_t[kChunk / 2];

constexpr uint16_t twice(int byte)
{
    return static_cast<uint16_t>(static_cast<uint16_t>(byte) * 257);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
// The three-way B, G, R interleave vectorises only with byte shuffles (SSSE3 and
// later), and the chroma pass gains from AVX2's 16 lanes of 16 bits; pick the
// best the processor has at load time, and vectorise even in -O2 builds. Not under ThreadSanitizer: it instruments the load-time resolvers,
// which then run before it is set up and crash the library as it loads.
#define VIDORA_VECTOR_KERNEL \
    __attribute__((target_clones("avx2", "ssse3", "default"), optimize("tree-vectorize")))
// The row pass stops at 128-bit vectors: there GCC builds the interleave from
// byte shuffles and blends, at 256 bits from shuffles and lane swaps, and the
// AVX2 clone took a fifth longer for the same rows.
#define VIDORA_ROW_KERNEL \
    __attribute__((target_clones("avx", "ssse3", "default"), optimize("tree-vectorize")))
#else
#define VIDORA_VECTOR_KERNEL
#define VIDORA_ROW_KERNEL
#endif

// The clamping bytes of m blocks from m U and V samples.
VIDORA_VECTOR_KERNEL
void chromaPass(const uint8_t* __restrict cu, const uint8_t* __restrict cv, ClampRow* __restrict t, int m)
{
    for (int j = 0; j < m; ++j) {
        const ChromaOffsets c = chromaOffsets(cu[j], cv[j]);
        t[kBLo][j] = twice(std::max<int16_t>(static_cast<int16_t>(-c.b), 0));
        t[kBHi][j] = twice(255 - std::max<int16_t>(c.b, 0));
        t[kBAdd][j] = twice(c.b & 255);
        t[kGLo][j] = twice(std::max<int16_t>(static_cast<int16_t>(-c.g), 0));
        t[kGHi][j] = twice(255 - std::max<int16_t>(c.g, 0));
        t[kGAdd][j] = twice(c.g & 255);
        t[kRLo][j] = twice(std::max<int16_t>(static_cast<int16_t>(-c.r), 0));
        t[kRHi][j] = twice(255 - std::max<int16_t>(c.r, 0));
        t[kRAdd][j] = twice(c.r & 255);
    }
}

// n pixels of the two rows sharing the chunk's chroma: the clamping bytes are
// loaded once for both.
VIDORA_ROW_KERNEL
void rowPass(const uint8_t* __restrict luma0, const uint8_t* __restrict luma1, const ClampRow* __restrict t,
             uint8_t* __restrict out0, uint8_t* __restrict out1, int n)
{
    const auto* __restrict bLo = reinterpret_cast<const uint8_t*>(t[kBLo]);
    const auto* __restrict bHi = reinterpret_cast<const uint8_t*>(t[kBHi]);
    const auto* __restrict bAdd = reinterpret_cast<const uint8_t*>(t[kBAdd]);
    const auto* __restrict gLo = reinterpret_cast<const uint8_t*>(t[kGLo]);
    const auto* __restrict gHi = reinterpret_cast<const uint8_t*>(t[kGHi]);
    const auto* __restrict gAdd = reinterpret_cast<const uint8_t*>(t[kGAdd]);
    const auto* __restrict rLo = reinterpret_cast<const uint8_t*>(t[kRLo]);
    const auto* __restrict rHi = reinterpret_cast<const uint8_t*>(t[kRHi]);
    const auto* __restrict rAdd = reinterpret_cast<const uint8_t*>(t[kRAdd]);
    for (int x = 0; x < n; ++x) {
        const uint8_t l0 = luma0[x], l1 = luma1[x];
        out0[3 * x] = static_cast<uint8_t>(std::min(std::max(l0, bLo[x]), bHi[x]) + bAdd[x]);
        out0[3 * x + 1] = static_cast<uint8_t>(std::min(std::max(l0, gLo[x]), gHi[x]) + gAdd[x]);
        out0[3 * x + 2] = static_cast<uint8_t>(std::min(std::max(l0, rLo[x]), rHi[x]) + rAdd[x]);
        out1[3 * x] = static_cast<uint8_t>(std::min(std::max(l1, bLo[x]), bHi[x]) + bAdd[x]);
        out1[3 * x + 1] = static_cast<uint8_t>(std::min(std::max(l1, gLo[x]), gHi[x]) + gAdd[x]);
        out1[3 * x + 2] = static_cast<uint8_t>(std::min(std::max(l1, rLo[x]), rHi[x]) + rAdd[x]);
    }
}

void convertPicture(const PictureDesc* src, uint8_t* dst, int width, int height)
{
    alignas(32) ClampRow clamp[kClampBytes];
    // Takes the partner row of an unpaired last row; never read.
    uint8_t spare[3 * kChunk];
    const ptrdiff_t outStride = static_cast<ptrdiff_t>(width) * 3;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* u = src->data[1] + static_cast<ptrdiff_t>(y / 2) * src->linesize[1];
        const uint8_t* v = src->data[2] + static_cast<ptrdiff_t>(y / 2) * src->linesize[2];
        const bool pair = y + 1 < height;
        const uint8_t* luma0 = src->data[0] + static_cast<ptrdiff_t>(y) * src->linesize[0];
        const uint8_t* luma1 = pair ? luma0 + src->linesize[0] : luma0;
        uint8_t* out0 = dst + static_cast<ptrdiff_t>(height - 1 - y) * outStride;
        uint8_t* out1 = pair ? out0 - outStride : nullptr;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = width - x0 < kChunk ? width - x0 : kChunk;
            // For an odd n the last block fills one column more than the rows use.
            chromaPass(u + x0 / 2, v + x0 / 2, clamp, (n + 1) / 2);
            rowPass(luma0 + x0, luma1 + x0, clamp, out0 + 3 * x0, pair ? out1 + 3 * x0 : spare, n);
        }
    }
}

} // namespace

void pictureFromFrame(PictureDesc* pic, const AVFrame* frame)
{
    for (int i = 0; i < 4; ++i) {
        pic->data[i] = frame->data[i];
        pic->linesize[i] = frame->linesize[i];
    }
}

void allocPicture(PictureDesc* pic, int format, int width, int height)
{
    std::memset(pic, 0, sizeof *pic);
    if (av_image_alloc(pic->data, pic->linesize, width, height, pixelFormatOf(format), 1) < 0)
        std::memset(pic, 0, sizeof *pic);
}

void freePicture(PictureDesc* pic)
{
    av_freep(&pic->data[0]);
    std::memset(pic, 0, sizeof *pic);
}

void fillPicture(PictureDesc* pic, uint8_t* buffer, int format, int width, int height)
{
    std::memset(pic, 0, sizeof *pic);
    if (av_image_fill_arrays(pic->data, pic->linesize, buffer, pixelFormatOf(format), width,
                             height, 1) < 0)
        std::memset(pic, 0, sizeof *pic);
}

void copyPicture(PictureDesc* dst, const uint8_t* src, int /*format*/, int width, int height)
{
    // The packed pictures this copies (the show pool's, written by the
    // decoder) hold width / 2 x height / 2 chroma and nothing more: rounding
    // up would read past the source for odd sizes.
    const int cw = width / 2;
    const int ch = height / 2;
    for (int y = 0; y < height; ++y, src += width)
        std::memcpy(dst->data[0] + static_cast<ptrdiff_t>(y) * dst->linesize[0], src, width);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < ch; ++y, src += cw)
            std::memcpy(dst->data[plane] + static_cast<ptrdiff_t>(y) * dst->linesize[plane], src, cw);
}

void medialFilter(PictureDesc* pic, int width, int height)
{
    const ptrdiff_t ls = pic->linesize[0];
    for (int y = 0; y + 2 < height; ++y) {
        uint8_t* r0 = pic->data[0] + y * ls;
        // Rows below at +width: the pool pictures this runs on are tightly packed.
        const uint8_t* r1 = r0 + width;
        const uint8_t* r2 = r0 + 2 * width;
        for (int x = 0; x < width; ++x) {
            // r0[x + 1], r0[x + 2] are not rewritten yet: writing goes left to right.
            const int sum = r0[x] + r0[x + 1] + r0[x + 2] + r1[x] + r1[x + 1] + r1[x + 2] + r2[x]
                + r2[x + 1] + r2[x + 2];
            r0[x] = static_cast<uint8_t>(sum / 9);
        }
    }
}

int yuvToBgr24(const PictureDesc* src, uint8_t* dst, int width, int height)
{
    // Every output byte is written below, so the destination needs no clearing first.
    convertPicture(src, dst, width, height);
    return 0;
}

namespace {

// A picture file is written under a temporary name beside its path and
// renamed over the path only once complete: a reader never sees half a
// picture, and a write that fails (a full disk) leaves nothing at the path.
class CTempFile {
public:
    explicit CTempFile(const char* path) : m_path(path)
    {
        static std::atomic<unsigned> s_serial{0};
        m_temp = m_path + "." + std::to_string(::getpid()) + "-" + std::to_string(s_serial++) + ".tmp";
        // O_EXCL: never write through a name someone else put there.
        int fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file = ::fdopen(fd, "wb");
            if (!m_file)
                ::close(fd);
        }
        if (!m_file)
            m_temp.clear();
    }
    ~CTempFile() { discard(); }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    FILE* file() const { return m_file; }

    // Closes the file and moves it to the path. False (errno set, no file
    // left behind) when any write, the close or the rename failed.
    bool commit(bool written)
    {
        if (!m_file)
            return false;
        int err = written && !std::ferror(m_file) ? 0 : (errno ? errno : EIO);
        // A write error the stdio layer only meets at close is a failure too.
        if (std::fclose(m_file) != 0 && err == 0)
            err = errno ? errno : EIO;
        m_file = nullptr;
        if (err == 0 && ::rename(m_temp.c_str(), m_path.c_str()) != 0)
            err = errno;
        if (err != 0) {
            discard();
            errno = err;
            return false;
        }
        m_temp.clear();
        return true;
    }

private:
    void discard()
    {
        int saved = errno;
        if (m_file) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        if (!m_temp.empty()) {
            ::unlink(m_temp.c_str());
            m_temp.clear();
        }
        errno = saved;
    }

    std::string m_path;
    std::string m_temp;
    FILE* m_file = nullptr;
};

} // namespace

bool saveBmpFile(const char* path, const uint8_t* pixels, int width, int height)
{
    if (!path || !pixels || width < 0 || height < 0) {
        errno = EINVAL;
        return false;
    }
    CTempFile out(path);
    FILE* f = out.file();
    if (!f)
        return false;
    const uint32_t rowBytes = static_cast<uint32_t>(width) * 3;
    const uint32_t stride = (rowBytes + 3) & ~3u;
    const uint32_t imageSize = stride * static_cast<uint32_t>(height);
    uint8_t header[54] = {};
    auto put16 = [&](int at, uint32_t v) {
        header[at] = static_cast<uint8_t>(v);
        header[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](int at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0, 0x4D42);
    put32(2, 54 + imageSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, imageSize);
    errno = 0;
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    static const uint8_t zeros[3] = {};
    for (int y = 0; ok && y < height; ++y) {
        ok = std::fwrite(pixels + static_cast<size_t>(y) * rowBytes, 1, rowBytes, f) == rowBytes;
        if (ok && stride != rowBytes)
            ok = std::fwrite(zeros, 1, stride - rowBytes, f) == stride - rowBytes;
    }
    return out.commit(ok);
}

namespace {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void abandonJpeg(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

void silentJpeg(j_common_ptr) {}

// Bottom-up BGR to top-down RGB in one pass: swap mirrored rows while swapping
// the first and third byte of each pixel.
VIDORA_VECTOR_KERNEL
void flipAndSwap(uint8_t* pixels, int width, int height)
{
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
        uint8_t* __restrict a = pixels + top * rowBytes;
        uint8_t* __restrict b = pixels + bottom * rowBytes;
        if (a == b) {
            for (size_t i = 0; i < rowBytes; i += 3) {
                uint8_t t = a[i];
                a[i] = a[i + 2];
                a[i + 2] = t;
            }
            continue;
        }
        for (size_t i = 0; i < rowBytes; i += 3) {
            uint8_t a0 = a[i], a1 = a[i + 1], a2 = a[i + 2];
            a[i] = b[i + 2], a[i + 1] = b[i + 1], a[i + 2] = b[i];
            b[i] = a2, b[i + 1] = a1, b[i + 2] = a0;
        }
    }
}

// Kept apart from saveJpegFile so that nothing with a destructor lives across setjmp.
bool writeJpeg(FILE* f, uint8_t* pixels, int width, int height)
{
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = abandonJpeg;
    err.pub.output_message = silentJpeg;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels + cinfo.next_scanline * rowBytes;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool saveJpegFile(const char* path, uint8_t* pixels, int width, int height)
{
    if (pixels && width > 0 && height > 0)
        flipAndSwap(pixels, width, height);
    if (!pixels || width <= 0 || height <= 0 || !path) {
        errno = EINVAL;
        return false;
    }
    CTempFile out(path);
    if (!out.file())
        return false;
    errno = 0;
    // libjpeg gives up on a short write (and on sizes beyond its limits).
    bool ok = writeJpeg(out.file(), pixels, width, height);
    return out.commit(ok);
}
