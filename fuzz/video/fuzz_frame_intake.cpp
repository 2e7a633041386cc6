// Frame-mode intake as a host drives it: frames pushed one by one, the
// key-frame wait, the decoder, and every picture read back.
//
// Input: byte 0 = video type (0 H.264, 1 MPEG-4, 2 Motion JPEG, 3 H.265),
// byte 1 = output format (1..3); then frames, each a 16-bit little-endian
// word (low 15 bits the length, bit 15 the host's "key frame" flag) and the
// frame bytes. H.264 frames are typed by the key-frame helper instead, as the
// demultiplexers type them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "H264ParserHelper.h"
#include "VideoDecode_ff.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

bool isKeyFrame(int type, const uint8_t* p, int len, bool hostSaysKey)
{
    if (type != VIDORA_CODEC_H264)
        return hostSaysKey;
    const uint8_t* slice = nullptr;
    int sliceLen = 0;
    if (CH264ParserHelper::ParseRealNal(p, len, slice, sliceLen))
        return CH264ParserHelper::ParseSlice(slice + 5, sliceLen - 5) == CH264ParserHelper::FRAME_I;
    return CH264ParserHelper::isHasSPS(p, len);
}

size_t pictureBytes(int w, int h, int format)
{
    const size_t px = size_t(w) * size_t(h);
    switch (format) {
    case VIDORA_FORMAT_BGR32: return px * 4;
    case VIDORA_FORMAT_BGR24: return px * 3;
    default: return px + 2 * size_t(w / 2) * size_t(h / 2); // chroma cropped on odd sizes
    }
}

// Reads the picture into a buffer of exactly the size the caller would
// allocate for it: a write past that is an ASan report.
void readBack(CVideoDecode_ff& dec, int format)
{
    int w = 0, h = 0;
    dec.getVideoSize(&w, &h);
    if (w <= 0 || h <= 0)
        std::abort(); // a picture came out with no size
    if (size_t(w) * size_t(h) > 1920u * 1088u)
        return; // large pictures are legal, but too slow to copy for every input
    std::vector<unsigned char> pic(pictureBytes(w, h, format));
    int pw = -1, ph = -1;
    dec.getPicture(pic.data(), &pw, &ph, format);
    if (pw != w || ph != h)
        std::abort(); // the picture's length would not match its reported size
    // A small odd-sized window, as a player scales to.
    std::vector<unsigned char> small(pictureBytes(17, 13, format));
    dec.scale(small.data(), w, h, 17, 13, format, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    const int type = data[0] & 3;
    const int format = 1 + data[1] % 3;
    data += 2;
    size -= 2;

    CVideoDecode_ff dec;
    if (dec.init(type) != 0)
        return 0;
    bool keySeen = false;
    int frames = 0;
    while (size >= 2 && frames++ < 64) {
        const unsigned word = data[0] | unsigned(data[1]) << 8;
        size_t len = word & 0x7FFF;
        data += 2;
        size -= 2;
        if (len > size)
            len = size;
        const int n = int(len);
        // Frames before the first key frame are dropped, as the channel does.
        if (!keySeen && isKeyFrame(type, data, n, (word & 0x8000) != 0))
            keySeen = true;
        if (keySeen) {
            int got = 0;
            dec.decode(data, n, &got);
            if (got)
                readBack(dec, format);
        }
        data += len;
        size -= len;
    }
    dec.close();
    return 0;
}
