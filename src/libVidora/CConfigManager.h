// Tuning values of the decode library, read from "./VidoraConfig.ini" (relative
// to the process's working folder) at every call, so an edited file takes
// effect at the next channel open. The library never writes the file.
#pragma once
#include "Bastra.h"

// Setting ids callers pass to getValue (section, key, default in CConfigManager.cpp).
enum ConfigId {
    CONFIG_PRINT_DELAY = 0,        // [Print] Delay = "false"
    CONFIG_MAX_BUF_LEN = 3,        // [Param] MaxBufLen = "0"
    CONFIG_MIN_BUF_LEN = 4,        // [Param] MinBufLen = "2"
    CONFIG_DELAY_INTERVAL = 5,     // [Param] DelayInterval = "10"
    CONFIG_NO_SYNC_MAX = 6,        // [Param] NoSyncMax = "500"
    CONFIG_AUDIO_MAX_LEN = 7,      // [Param] AudioMaxLen = "1000"
    CONFIG_IS_CAN_COLOR = 8,       // [Param] IsCanColor = "1"
    CONFIG_TEXT_DEFAULT_COLOR = 9, // [Param] TextDefaultColor = "0"
    CONFIG_MAX_FRAME_COUNT = 11,   // [Param] MaxFrameCount = "25"
    CONFIG_PPPOE_MODE = 12,        // [Param] PPPOEMode = "true"
    CONFIG_MEDIAL_FILTER = 16,     // [Param] MedialFilter = "false"
    CONFIG_SWS_BILINEAR = 17,      // [Param] SWS_BILINEAR = "false"
    CONFIG_SWS_GAUSS = 18,         // [Param] SWS_GAUSS = "false"
    CONFIG_SWS_AREA = 19,          // [Param] SWS_AREA = "false"
    CONFIG_BACKSTEP_CACHE_KB = 21, // [Param] BackStepCacheKB = "4096" (per channel; 0 = no back steps)
    CONFIG_BACKSTEP_PICTURES = 22, // [Param] BackStepPictures = "25" (decoded pictures kept in step mode)
    CONFIG_DECODE_THREADS = 23,    // [Param] DecodeThreads = "0" (0 = automatic by picture size)
    CONFIG_DECODE_THREAD_CALLBACK = 30, // [Param] CallbackOnDecodeThread = "false"
    CONFIG_LAST_ID = 38            // ids above are invalid
};

// Stateless; any thread may call, no lock is taken.
class CConfigManager {
public:
    virtual ~CConfigManager() = default;

    // Stores the setting's text in value and returns 0; returns -1 (value
    // untouched) for an invalid id. Missing file, section or key gives the
    // default; an empty entry gives the empty text. Callers compare texts
    // case-sensitively ("true"/"false") and convert numbers with convertInt().
    int getValue(int id, CData& value);
};

// The process-wide instance, made on first use.
CConfigManager& getConfigManager();
