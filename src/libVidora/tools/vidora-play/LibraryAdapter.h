// The few library calls the player's sources make, in one place.
#pragma once
#include "vidora.h"

#include <cstdint>

namespace lib {

inline int initDecoder(int handle, int codec) { return initVideoDecode(handle, codec); }

// One demultiplexed frame with its presentation time in 90 kHz ticks; the
// library's answer (VIDORA_PUSH_*) says whether it was queued.
inline int pushFrame(int handle, const uint8_t* data, int len, int64_t pts90k, bool key)
{
    return pushFrameDataEx(handle, data, len, pts90k, key ? 0 : 1);
}

inline void pushStream(int handle, const uint8_t* data, int len) { pushStreamData(handle, data, len); }

} // namespace lib
