// Snapshots (a thread of their own per snapshot) and the recording hand-off.
#include "Channel.h"

#include "LogSender.h"
#include "Tranzo.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

void CPictureRunable::run()
{
    if (CChannel* owner = m_owner.load())
        owner->savePicture();
    m_owner = nullptr;
}

int CChannel::picture(const char* path)
{
    if (!path) {
        VLOG("[" << getHandle() << "] " << "picture: no path");
        return 0;
    }
    std::lock_guard<std::mutex> g(m_snapLock);
    // A running snapshot is still using m_snapPic, so a second request is dropped. The return
    // value is 0 in this case too and does not tell the caller.
    if (m_picThread.isRunning())
        return 0;
    std::memset(m_snapPath, 0, sizeof m_snapPath);
    // A path of kPathLen characters or more is replaced by pic.bmp in the current directory, not
    // cut short.
    if (std::strlen(path) < kPathLen)
        std::strcpy(m_snapPath, path);
    else
        std::strcpy(m_snapPath, "pic.bmp");
    m_snapRequested = true;
    // While paused, the request cannot count on a new picture coming, so the last one shown is
    // used at once; otherwise the show thread starts the snapshot.
    if (m_videoState == VideoState_Pause) {
        std::lock_guard<std::mutex> l(m_lastPicLock);
        if (m_lastShown)
            startSnapshot(m_lastShown);
    }
    return 0;
}

// Runs with m_snapLock held (show thread, or the caller's thread while paused).
void CChannel::startSnapshot(const YUVPicture* pic)
{
    if (!m_snapRequested || m_picThread.isRunning() || !pic)
        return;
    try {
        m_snapWidth = pic->width;
        m_snapHeight = pic->height;
        freePicture(&m_snapPic);
        if (m_snapWidth > 0 && m_snapHeight > 0) {
            // The snapshot thread needs its own copy, since it reads the picture after m_snapLock
            // is released. A size below 1 leaves m_snapPic empty, and savePicture then ends the
            // request without a file or callback.
            allocPicture(&m_snapPic, PICTURE_FORMAT_YUV420P, m_snapWidth, m_snapHeight);
            if (m_snapPic.data[0])
                copyPicture(&m_snapPic, pic->buffer, PICTURE_FORMAT_YUV420P, m_snapWidth, m_snapHeight);
        }
        m_picThread.setPriority(2);
        m_picRunable.m_owner = this;
        m_picThread.start(m_picRunable);
    } catch (...) {
        VLOG("*********m_picThread.start error *********");
    }
}

void CChannel::savePicture()
{
    std::string path;
    VidoraPictureCallback cb;
    void* user;
    {
        std::lock_guard<std::mutex> g(m_snapLock);
        path = m_snapPath;
    }
    if (m_snapWidth < 1 || m_snapHeight < 1 || !m_snapPic.data[0]) {
        freePicture(&m_snapPic);
        m_snapRequested = false;
        m_picThread.stop();
        return;
    }
    if (m_snapRequested) {
        // Three bytes a pixel: 1920 x 1080 needs 6,220,800. The factors are widened first so that
        // the product is not computed in int.
        size_t n = static_cast<size_t>(m_snapWidth) * static_cast<size_t>(m_snapHeight) * 3;
        uint8_t* bgr = new (std::nothrow) uint8_t[n];
        if (bgr) {
            yuvToBgr24(&m_snapPic, bgr, m_snapWidth, m_snapHeight);
            VLOG("YUV420_RGB_KP");
        }
        freePicture(&m_snapPic);
        if (bgr) {
            // The extension picks the format, found anywhere in the path and in these spellings
            // only; other names are written as BMP.
            if (path.find(".jpg") != std::string::npos || path.find(".JPG") != std::string::npos ||
                path.find(".jpeg") != std::string::npos)
                saveJpegFile(path.c_str(), bgr, m_snapWidth, m_snapHeight);
            else
                saveBmpFile(path.c_str(), bgr, m_snapWidth, m_snapHeight);
            delete[] bgr;
        }
    }
    {
        // Copied under the lock and called after it is released, so the callback may register
        // another one without blocking itself.
        std::lock_guard<std::mutex> g(m_cbLock);
        cb = m_picCallback;
        user = m_picUser;
    }
    // Last thread operation: from here on a new request may start a snapshot.
    m_snapRequested = false;
    m_picThread.stop();
    if (cb) {
        VLOG("Picture Callback go !");
        try {
            cb(getHandle(), path.c_str(), user);
        } catch (...) {
            VLOG("<Picture Callback error !");
        }
    }
}

int CChannel::startSaveFile(const char* path, int convertType, int recordMode)
{
    // Takes effect even when a recording already runs: with mode 2, onVideoData stops handing
    // frames to the recorder.
    m_recordMode = recordMode;
    if (recording())
        return 0;
    if (!path) {
        VLOG("[" << getHandle() << "] " << "startSaveFile: no path");
        errno = EINVAL;
        return -1;
    }
    int handle = getHandle();
    if (OpenConvert(handle, convertType) != 0)
        return -1;
    SetVideoInfo(handle, m_codec, 0, 0, 0);
    if (SetRecordFile(handle, path) == 0) {
        m_recording = true;
        return 0;
    }
    // CloseConvert may change errno, and the caller is to see why SetRecordFile failed.
    int err = errno;
    CloseConvert(handle);
    errno = err;
    return -1;
}

void CChannel::stopSaveFile()
{
    if (recording())
        CloseConvert(getHandle());
    m_recording = false;
    m_recordMode = 0;
}
