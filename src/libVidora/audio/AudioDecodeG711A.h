#pragma once
#include "AudioDecodeImpl.h"

// ITU-T G.711 A-law to 16-bit PCM, 8000 Hz mono.
class CAudioDecodeG711A : public CAudioDecodeImpl {
public:
    ~CAudioDecodeG711A() override = default;
    int getDecType() override { return AUDIO_DECODER_G711A; }
    int getAudioParam(int* sampleRate, uint8_t* channels) override;
    int decode(uint8_t* out, int outCapacity, const uint8_t* in, int inLen,
               int* consumed) override;
};
