// The five recording calls: a table of recordings keyed by handle. The table
// lock is held only to find an entry; each recording has its own lock, so a
// slow mux of one channel never holds up another.
#include "Tranzo.h"

#include "CRecorder.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>


namespace {

// Kept behind a shared_ptr so that a call which has found the entry can go on using it after
// CloseConvertEx has erased it from the table. Every use of rec happens with lock held.
struct Entry {
    std::mutex lock;
    CRecorder rec;
    explicit Entry(int container) : rec(container) {}
};

std::mutex g_tableLock;
// Built on first use. Callers hold g_tableLock for as long as they use the map or an iterator into
// it.
std::map<int, std::shared_ptr<Entry>>& table()
{
    static std::map<int, std::shared_ptr<Entry>> t;
    return t;
}

// Returns its own reference, so the entry stays alive once the table lock is gone; null for an
// unknown handle. The caller then takes the entry's lock itself.
std::shared_ptr<Entry> find(int handle)
{
    std::lock_guard<std::mutex> g(g_tableLock);
    auto it = table().find(handle);
    return it == table().end() ? nullptr : it->second;
}

} // namespace

int OpenConvert(int handle, int convertType)
{
    if (!CRecorder::isValidContainer(convertType)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_tableLock);
    auto& t = table();
    // Test and insert share one hold of the table lock, so of two simultaneous opens of a handle
    // one gets EBUSY.
    if (t.count(handle)) {
        errno = EBUSY;
        return -1;
    }
    t[handle] = std::make_shared<Entry>(convertType);
    return 0;
}

void SetVideoInfo(int handle, int codec, int, int, int)
{
    if (auto e = find(handle)) {
        std::lock_guard<std::mutex> g(e->lock);
        e->rec.setCodec(codec);
    }
}

int SetRecordFile(int handle, const char* path)
{
    auto e = find(handle);
    if (!e) {
        errno = ENOENT;
        return -1;
    }
    int err;
    {
        std::lock_guard<std::mutex> g(e->lock);
        err = e->rec.setFile(path);
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

void PushVideoFrame(int handle, const uint8_t* data, int len, int64_t ptsMs, int frameType)
{
    PushVideoFrameEx(handle, data, len, ptsMs, TRANZO_NO_TIMESTAMP, frameType);
}

int PushVideoFrameEx(int handle, const uint8_t* data, int len, int64_t ptsMs, int64_t dtsMs, int frameType)
{
    auto e = find(handle);
    if (!e) {
        errno = ENOENT;
        return -1;
    }
    // An empty frame counts as taken and never reaches the recorder. The handle is looked up
    // first, so an unknown one still gives ENOENT.
    if (!data || len <= 0)
        return 0;
    int err;
    {
        std::lock_guard<std::mutex> g(e->lock);
        // Only the low four bits decide: 0 and 0x10 mean a key frame, 1 and 0x11 do not.
        err = e->rec.push(data, len, ptsMs, dtsMs, (frameType & 0xF) == 0);
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int GetRecordState(int handle, int64_t* bytes, int64_t* frames, int* error)
{
    auto e = find(handle);
    if (!e) {
        errno = ENOENT;
        return -1;
    }
    // One hold of the lock covers all three reads, so the values belong to the same moment.
    std::lock_guard<std::mutex> g(e->lock);
    if (bytes) *bytes = e->rec.bytes();
    if (frames) *frames = e->rec.frames();
    if (error) *error = e->rec.error();
    return 0;
}

void CloseConvert(int handle)
{
    CloseConvertEx(handle, nullptr, nullptr);
}

int CloseConvertEx(int handle, int64_t* bytes, int64_t* frames)
{
    // Declared before the lock guard below, so the guard unlocks the mutex before the last
    // reference can destroy it.
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        auto it = table().find(handle);
        if (it == table().end()) {
            errno = ENOENT;
            return -1;
        }
        e = it->second;
        // Erasing first hides the recording from new calls and frees the handle for OpenConvert
        // while the file is still being finished.
        table().erase(it);
    }
    std::lock_guard<std::mutex> g(e->lock);
    int err = e->rec.close();
    // Read after close(), which still writes the pending frame and the trailer.
    if (bytes) *bytes = e->rec.bytes();
    if (frames) *frames = e->rec.frames();
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}
