// Audio decoders: encoded bytes buffered by an audio element to 16-bit PCM.
// Decoders keep no state between calls and never hold bytes back.
#pragma once
#include <cstdint>

// Decoder type codes; only G711A and G711U have a decoder.
enum AudioDecoderType {
    AUDIO_DECODER_AAC = 0,
    AUDIO_DECODER_G729 = 1,
    AUDIO_DECODER_G726 = 2,
    AUDIO_DECODER_Speex = 3,
    AUDIO_DECODER_G711A = 4,
    AUDIO_DECODER_G711U = 5
};

// "AUDIO_DECODER_AAC" ... "AUDIO_DECODER_G711U" for codes 0..5,
// "AUDIO_DECODER_UNKNOWN" for every other value.
const char* getDecoderName(int code);

// The abstract decoder. Calling order: initDecoder, startDecoder, then any mix
// of parseParam + getAudioParam and decode, then uninitDecoder. All calls come
// from the owning element's one working thread at a time.
class CAudioDecodeImpl {
public:
    virtual ~CAudioDecodeImpl() = default;

    virtual int getDecType() = 0;
    // Output sample rate and channel count; 0 when known, -1 when not.
    virtual int getAudioParam(int* sampleRate, uint8_t* channels) = 0;
    virtual void initDecoder() {}
    virtual void uninitDecoder() {}
    virtual void startDecoder() {}
    // Shown the buffered bytes before getAudioParam, to learn parameters from data.
    virtual void parseParam(const uint8_t* /*data*/, int /*len*/) {}
    // Converts from the start of in into out; *consumed = input bytes used;
    // returns the bytes written.
    virtual int decode(uint8_t* out, int outCapacity, const uint8_t* in, int inLen,
                       int* consumed) = 0;
};
