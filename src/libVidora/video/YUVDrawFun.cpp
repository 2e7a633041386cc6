#include "YUVDrawFun.h"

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
    return format == PICTURE_FORMAT_BGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
}

// Colour conversion tables: T(i) = round(i * k * 4096) for
// k = 0.3456 (U into G), 0.7145 (V into G), 1.402 (V into R), 1.771 (U into B).
constexpr int roundedTerm(int i, double k)
{
    return static_cast<int>(i * k * 4096.0 + 0.5);
}

// The same values by integer arithmetic, T(i) = i * A + ((i * M + C) >> S), so
// that the chroma loop vectorises instead of doing four table loads a sample.
// Checked against the rounded definition for every i at compile time.
struct TermCoef {
    int a, m, c, s;
};
constexpr TermCoef kUToG{1415, 1183, 1018, 11};
constexpr TermCoef kVToG{2926, 2425, 2017, 12};
constexpr TermCoef kVToR{5742, 2425, 2017, 12};
constexpr TermCoef kUToB{7254, 33, 994, 11};

#define VIDORA_TERM(i, t) ((i) * (t).a + (((i) * (t).m + (t).c) >> (t).s))

constexpr bool termsMatchTables()
{
    for (int i = 0; i < 256; ++i)
        if (VIDORA_TERM(i, kUToG) != roundedTerm(i, 0.3456) || VIDORA_TERM(i, kVToG) != roundedTerm(i, 0.7145)
            || VIDORA_TERM(i, kVToR) != roundedTerm(i, 1.402) || VIDORA_TERM(i, kUToB) != roundedTerm(i, 1.771))
            return false;
    return true;
}
static_assert(termsMatchTables(), "integer colour terms differ from the tables");

// Pixels per pass: the per-pixel chroma terms of one chunk fit in L1.
constexpr int kChunk = 512;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
// The three-way B, G, R interleave vectorises only with byte shuffles (SSSE3 and
// later); pick the best the processor has at load time, and vectorise even in
// -O2 builds. Not under ThreadSanitizer: it instruments the load-time resolvers,
// which then run before it is set up and crash the library as it loads.
#define VIDORA_VECTOR_KERNEL \
    __attribute__((target_clones("avx2", "ssse3", "default"), optimize("tree-vectorize")))
#else
#define VIDORA_VECTOR_KERNEL
#endif

VIDORA_VECTOR_KERNEL
void convertPicture(const PictureDesc* src, uint8_t* dst, int width, int height)
{
    alignas(32) int16_t cb[kChunk], cg[kChunk], cr[kChunk];
    const ptrdiff_t outStride = static_cast<ptrdiff_t>(width) * 3;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* u = src->data[1] + static_cast<ptrdiff_t>(y / 2) * src->linesize[1];
        const uint8_t* v = src->data[2] + static_cast<ptrdiff_t>(y / 2) * src->linesize[2];
        const int rows = y + 1 < height ? 2 : 1;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = width - x0 < kChunk ? width - x0 : kChunk;
            const uint8_t* __restrict cu = u + x0 / 2;
            const uint8_t* __restrict cv = v + x0 / 2;
            // Chroma terms once per 2 x 2 block, spread over the block's two columns.
            // For an odd n the last block writes cb[n], still inside the arrays.
            for (int j = 0; j < (n + 1) / 2; ++j) {
                const int U = cu[j], V = cv[j];
                const int16_t b = static_cast<int16_t>((VIDORA_TERM(U, kUToB) >> 12) - 227);
                const int16_t g = static_cast<int16_t>(136 - ((VIDORA_TERM(U, kUToG) + VIDORA_TERM(V, kVToG)) >> 12));
                const int16_t r = static_cast<int16_t>((VIDORA_TERM(V, kVToR) >> 12) - 180);
                cb[2 * j] = b, cb[2 * j + 1] = b;
                cg[2 * j] = g, cg[2 * j + 1] = g;
                cr[2 * j] = r, cr[2 * j + 1] = r;
            }
            for (int k = 0; k < rows; ++k) {
                const int row = y + k;
                const uint8_t* __restrict luma = src->data[0] + static_cast<ptrdiff_t>(row) * src->linesize[0] + x0;
                uint8_t* __restrict out = dst + static_cast<ptrdiff_t>(height - 1 - row) * outStride + 3 * x0;
                // 16-bit lanes: every sum lies in -227 .. 479.
                for (int x = 0; x < n; ++x) {
                    const int16_t l = luma[x];
                    const int16_t bb = static_cast<int16_t>(l + cb[x]);
                    const int16_t gg = static_cast<int16_t>(l + cg[x]);
                    const int16_t rr = static_cast<int16_t>(l + cr[x]);
                    out[3 * x] = static_cast<uint8_t>(bb < 0 ? 0 : (bb > 255 ? 255 : bb));
                    out[3 * x + 1] = static_cast<uint8_t>(gg < 0 ? 0 : (gg > 255 ? 255 : gg));
                    out[3 * x + 2] = static_cast<uint8_t>(rr < 0 ? 0 : (rr > 255 ? 255 : rr));
                }
            }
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
