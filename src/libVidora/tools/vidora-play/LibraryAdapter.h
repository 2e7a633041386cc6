// The few library calls the player's sources make, in one place, so that the
// player follows the library's interface as it grows.
#pragma once
#include "vidora.h"

#include <cstdint>

namespace lib {

inline int initDecoder(int handle, int codec) { return initVideoDecode(handle, codec); }

// One demultiplexed frame with its presentation time in 90 kHz ticks.
inline void pushFrame(int handle, const uint8_t* data, int len, int64_t pts90k, bool key)
{
    // The 32-bit stamp wraps after 6.6 hours; the library reads its low 32 bits.
    pushFrameData(handle, data, len, static_cast<int>(static_cast<uint32_t>(pts90k)), key ? 0 : 1);
}

inline void pushStream(int handle, const uint8_t* data, int len) { pushStreamData(handle, data, len); }

} // namespace lib
