/*
 * Turns a numeric setting id into text by looking up its section, key and default in a constant
 * table and then asking the ini file. Nothing is cached and the read buffer is on the stack, so
 * calls share no state of this class. The result is text in every case; converting it is left to
 * the caller.
 */
#include "CConfigManager.h"

#include <cstddef>

namespace {

constexpr const char* kConfigFile = "./VidoraConfig.ini";
constexpr size_t kValueBufferSize = 256;

struct Setting {
    const char* section; // nullptr: id reserved, nothing to read
    const char* key;
    const char* defaultValue;
};

// Indexed by id. The ids without an entry are reserved: they are valid but no
// reader asks for them, so they carry no key and yield the empty text.
constexpr Setting kSettings[CONFIG_LAST_ID + 1] = {
    /* 0 */ {"Print", "Delay", "false"},
    /* 1 */ {nullptr, nullptr, ""},
    /* 2 */ {nullptr, nullptr, ""},
    /* 3 */ {"Param", "MaxBufLen", "0"},
    /* 4 */ {"Param", "MinBufLen", "2"},
    /* 5 */ {"Param", "DelayInterval", "10"},
    /* 6 */ {"Param", "NoSyncMax", "500"},
    /* 7 */ {"Param", "AudioMaxLen", "1000"},
    /* 8 */ {"Param", "IsCanColor", "1"},
    /* 9 */ {"Param", "TextDefaultColor", "0"},
    /* 10 */ {nullptr, nullptr, ""},
    /* 11 */ {"Param", "MaxFrameCount", "25"},
    /* 12 */ {"Param", "PPPOEMode", "true"},
    /* 13 */ {nullptr, nullptr, ""},
    /* 14 */ {nullptr, nullptr, ""},
    /* 15 */ {nullptr, nullptr, ""},
    /* 16 */ {"Param", "MedialFilter", "false"},
    /* 17 */ {"Param", "SWS_BILINEAR", "false"},
    /* 18 */ {"Param", "SWS_GAUSS", "false"},
    /* 19 */ {"Param", "SWS_AREA", "false"},
    /* 20 */ {nullptr, nullptr, ""},
    /* 21 */ {"Param", "BackStepCacheKB", "4096"},
    /* 22 */ {"Param", "BackStepPictures", "25"},
    /* 23 */ {"Param", "DecodeThreads", "0"},
    // 24 .. 29 reserved
    /* 24 */ {nullptr, nullptr, ""},
    /* 25 */ {nullptr, nullptr, ""},
    /* 26 */ {nullptr, nullptr, ""},
    /* 27 */ {nullptr, nullptr, ""},
    /* 28 */ {nullptr, nullptr, ""},
    /* 29 */ {nullptr, nullptr, ""},
    /* 30 */ {"Param", "CallbackOnDecodeThread", "false"},
    // 31 .. 38 reserved
};

} // namespace

int CConfigManager::getValue(int id, CData& value)
{
    // Must come before the table access, which has no bound of its own: 38 is the last index, 39
    // gives -1.
    if (id < 0 || id > CONFIG_LAST_ID)
        return -1;
    const Setting& s = kSettings[id];
    if (!s.section) {
        // Reserved ids with a row carry "" as default, while the zero-filled ones carry null; both
        // end up as the empty text with result 0.
        value = s.defaultValue ? s.defaultValue : "";
        return 0;
    }
    char buffer[kValueBufferSize] = {};
    // A result of 0 means the entry was read. Otherwise the table's default is used: id 23 without
    // an entry gives "0".
    if (CORE::Inifile::defaultInifile().read_profile_string(s.section, s.key, buffer,
                                                             sizeof buffer, kConfigFile) == 0)
        value = buffer;
    else
        value = s.defaultValue;
    return 0;
}

CConfigManager& getConfigManager()
{
    static CConfigManager instance;
    return instance;
}
