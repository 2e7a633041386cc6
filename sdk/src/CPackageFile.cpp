#include "CPackageFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace tevra::sdk {

bool CPackageFile::open(const char* path)
{
    close();
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return m_fd >= 0;
}

struct CPackageFile::Mapping {
    const uint8_t* base = nullptr;
    uint64_t offset = 0; // of base in the file
    size_t bytes = 0;
    ~Mapping()
    {
        if (base)
            ::munmap(const_cast<uint8_t*>(base), bytes);
    }
};

namespace {

// The whole-file mappings in use, by file version: the first upload of a
// batch maps the package, the others share it, and the last one to finish
// unmaps it.
std::mutex g_sharedMutex;
std::map<FileStamp, std::weak_ptr<const CPackageFile::Mapping>> g_shared;

std::shared_ptr<CPackageFile::Mapping> mapRange(int fd, uint64_t offset, uint64_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX)
        return nullptr;
    // The pages enter the mapping as the kernel's copies first touch them
    // (a fault maps a run of resident pages at a time, and reads ahead
    // cold ones): entering them all at once (MAP_POPULATE) would make the
    // first upload of a batch read a whole cold package from disk before
    // sending a byte, while holding up the others.
    void* m = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (m == MAP_FAILED)
        return nullptr;
    auto map = std::make_shared<CPackageFile::Mapping>();
    map->base = static_cast<const uint8_t*>(m);
    map->offset = offset;
    map->bytes = static_cast<size_t>(bytes);
    return map;
}

std::shared_ptr<const CPackageFile::Mapping> sharedMapping(int fd, const FileStamp& stamp)
{
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (auto it = g_shared.find(stamp); it != g_shared.end()) {
        if (auto map = it->second.lock())
            return map;
        g_shared.erase(it);
    }
    for (auto it = g_shared.begin(); it != g_shared.end();) // versions no upload maps any more
        it = it->second.expired() ? g_shared.erase(it) : std::next(it);
    std::shared_ptr<const CPackageFile::Mapping> map = mapRange(fd, 0, stamp.size);
    if (map)
        g_shared[stamp] = map;
    return map;
}

} // namespace

void CPackageFile::close()
{
    m_map.reset();
    m_checkedTo = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CPackageFile::pin()
{
    auto now = fileStamp(m_fd);
    if (!now)
        return false;
    m_stamp = *now;
    return true;
}

bool CPackageFile::unchanged() const
{
    auto now = fileStamp(m_fd);
    return now && *now == m_stamp;
}

CPackageFile::View CPackageFile::view(uint64_t offset, size_t n, const uint8_t*& p)
{
    if (offset > m_stamp.size || n > m_stamp.size - offset)
        return View::Changed; // the upload believes the file longer than the version it hashed
    const bool covered = m_map && offset >= m_map->offset && offset + n <= m_map->offset + m_map->bytes;
    // A file rewritten in place mid-upload ends the upload here rather than
    // sending a mix of two versions (the last bytes are checked by the caller).
    if (!covered || offset + n > m_checkedTo) {
        if (!unchanged())
            return View::Changed;
        m_checkedTo = offset + kCheckBytes;
    }
    if (!covered) {
        m_map.reset();
        if (m_window == 0 && m_stamp.size <= kSharedMapMax) {
            m_map = sharedMapping(m_fd, m_stamp);
        } else {
            static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
            const uint64_t start = offset / page * page;
            const uint64_t want = std::max<uint64_t>(m_window ? m_window : kWindowBytes, offset + n - start);
            m_map = mapRange(m_fd, start, std::min<uint64_t>(want, m_stamp.size - start));
        }
        if (!m_map)
            return View::Unavailable;
    }
    p = m_map->base + (offset - m_map->offset);
    return View::Ok;
}

} // namespace tevra::sdk
