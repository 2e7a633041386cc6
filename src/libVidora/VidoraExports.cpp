// The exported functions: each forwards to the channel manager. Arguments that
// would make the library read through a null pointer or a negative length are
// dropped here with a log line.
#include "CChannelManager.h"
#include "LogSender.h"
#include "vidora.h"

#include <cerrno>

namespace {
CChannelManager* mgr()
{
    return CChannelManager::getInstance();
}

// True means the caller must drop the buffer. Length 0 passes with or without a pointer; null with
// 5 bytes, or a length of -1, does not.
bool badBuffer(const char* what, int handle, const void* data, int len)
{
    if (len < 0 || (!data && len > 0)) {
        VLOG(what << ": bad buffer dropped, handle:" << handle << " len:" << len);
        return true;
    }
    return false;
}
} // namespace

extern "C" {

VIDORA_API int VIDORA_CDECL openStream(int hwnd, int mode, int pType)
{
    return openStreamEx(hwnd, mode, pType, VIDORA_SOURCE_FRAMES);
}

VIDORA_API int VIDORA_CDECL openStreamEx(int hwnd, int mode, int pType, int mode2)
{
    CChannelManager* m = mgr();
    int handle = m->openVideo(hwnd, mode, pType, mode2);
    // Audio is opened whatever openVideo returned, and the caller gets only the video result.
    m->openAudio(hwnd);
    return handle;
}

VIDORA_API int VIDORA_CDECL initVideoDecode(int handle, int codec)
{
    return mgr()->initVideoDecode(handle, codec);
}

VIDORA_API int VIDORA_CDECL initAudioDecode(void)
{
    // No decoder is chosen here; the call only obtains the manager instance and reports 0.
    mgr();
    return 0;
}

// Video is started before audio, and 0 is returned whatever the two calls did, so the result does
// not tell whether the handle was known.
VIDORA_API int VIDORA_CDECL playStream(int handle)
{
    CChannelManager* m = mgr();
    m->playVideo(handle);
    m->playAudio(handle);
    return 0;
}

VIDORA_API int VIDORA_CDECL pauseStream(int handle)
{
    CChannelManager* m = mgr();
    m->pauseVideo(handle);
    m->pauseAudio(handle);
    return 0;
}

VIDORA_API int VIDORA_CDECL closeStream(int handle)
{
    return mgr()->closeVideo(handle);
}

// A rejected buffer is only logged, since there is no result to report it with; an empty one still
// reaches the manager.
VIDORA_API void VIDORA_CDECL pushStreamData(int handle, const uint8_t* data, int len)
{
    CChannelManager* m = mgr();
    if (badBuffer("pushStreamData", handle, data, len))
        return;
    m->pushStreamData(handle, data, len);
}

VIDORA_API void VIDORA_CDECL pushFrameData(int handle, const uint8_t* data, int len, int pts, int frameType)
{
    CChannelManager* m = mgr();
    if (badBuffer("pushFrameData", handle, data, len))
        return;
    m->pushFrameData(handle, data, len, pts, frameType);
}

// Stricter than pushFrameData: a null pointer is refused even with length 0, a case badBuffer lets
// through and so does not log.
VIDORA_API int VIDORA_CDECL pushFrameDataEx(int handle, const uint8_t* data, int len, int64_t pts, int frameType)
{
    if (badBuffer("pushFrameDataEx", handle, data, len) || !data) {
        errno = EINVAL;
        return -1;
    }
    return mgr()->pushFrameDataEx(handle, data, len, pts, frameType);
}

VIDORA_API int VIDORA_CDECL setEventCallback(int handle, VidoraEventCallback cb, void* user)
{
    return mgr()->setEventCallback(handle, cb, user);
}

VIDORA_API void VIDORA_CDECL setCallback(int handle, int type, void* callback, void* user)
{
    mgr()->setYUVCallback(handle, type, callback, user);
}

VIDORA_API int VIDORA_CDECL setParameter(int handle, int id, intptr_t value, void* user)
{
    return mgr()->SetParameterInfo(handle, id, value, user);
}

VIDORA_API int VIDORA_CDECL setSpeed(int handle, int speedCode)
{
    return mgr()->setSpeed(handle, speedCode);
}

// A null path gives 0 here, not the -1 and EINVAL of startSaveFile.
VIDORA_API int VIDORA_CDECL picture(int handle, const char* path)
{
    CChannelManager* m = mgr();
    if (!path) {
        VLOG("picture: null path dropped, handle:" << handle);
        return 0;
    }
    return m->picture(handle, path);
}

VIDORA_API int VIDORA_CDECL startSaveFile(int handle, const char* path, int convertType, int recordMode)
{
    CChannelManager* m = mgr();
    if (!path) {
        VLOG("startSaveFile: null path dropped, handle:" << handle);
        // Set after VLOG, because the system calls made in sending the line may overwrite errno.
        errno = EINVAL;
        return -1;
    }
    return m->startSaveFile(handle, path, convertType, recordMode);
}

VIDORA_API void VIDORA_CDECL stopSaveFile(int handle)
{
    mgr()->stopSaveFile(handle);
}

// One shared do-nothing body behind the three legacy entry points.
VIDORA_API void VIDORA_CDECL pushData(int, const uint8_t*, int) {}
// An alias binds to a symbol defined in the same translation unit, so pushData must keep its body
// here and its C linkage; with a mangled name the string would not match.
VIDORA_API void VIDORA_CDECL pushAudioData(int, const uint8_t*, int)
    __attribute__((alias("pushData")));
VIDORA_API void VIDORA_CDECL pushVideoData(int, const uint8_t*, int)
    __attribute__((alias("pushData")));

} // extern "C"
