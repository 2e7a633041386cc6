/*
 * Turns a decoder type code into constant text for log lines, checking the range before the table
 * is indexed.
 */
#include "AudioDecodeImpl.h"

namespace {

constexpr const char* kDecoderNames[6] = {
    "AUDIO_DECODER_AAC",   "AUDIO_DECODER_G729",  "AUDIO_DECODER_G726",
    "AUDIO_DECODER_Speex", "AUDIO_DECODER_G711A", "AUDIO_DECODER_G711U",
};

} // namespace

const char* getDecoderName(int code)
{
    if (code < 0 || code > 5)
        return "AUDIO_DECODER_UNKNOWN";
    return kDecoderNames[code];
}
