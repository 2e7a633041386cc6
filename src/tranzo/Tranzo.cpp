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

struct Entry {
    std::mutex lock;
    CRecorder rec;
    explicit Entry(int container) : rec(container) {}
};

std::mutex g_tableLock;
std::map<int, std::shared_ptr<Entry>>& table()
{
    static std::map<int, std::shared_ptr<Entry>> t;
    return t;
}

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
    if (!data || len <= 0)
        return;
    if (auto e = find(handle)) {
        std::lock_guard<std::mutex> g(e->lock);
        e->rec.push(data, len, ptsMs, (frameType & 0xF) == 0);
    }
}

void CloseConvert(int handle)
{
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        auto it = table().find(handle);
        if (it == table().end())
            return;
        e = it->second;
        table().erase(it);
    }
    std::lock_guard<std::mutex> g(e->lock);
    e->rec.close();
}
