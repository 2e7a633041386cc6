#include "CPackageFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace tevra::sdk {

bool CPackageFile::open(const char* path)
{
    close();
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return m_fd >= 0;
}

void CPackageFile::close()
{
    unmap();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CPackageFile::unmap()
{
    if (m_map)
        ::munmap(m_map, m_mapBytes);
    m_map = nullptr;
    m_mapOffset = 0;
    m_mapBytes = 0;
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
    if (!m_map || offset < m_mapOffset || offset + n > m_mapOffset + m_mapBytes) {
        unmap();
        // Checked before every window: a file rewritten in place mid-upload
        // ends the upload here rather than sending a mix of two versions.
        if (!unchanged())
            return View::Changed;
        static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t start = offset / page * page;
        const uint64_t want = std::max<uint64_t>(m_window, offset + n - start);
        const uint64_t bytes = std::min<uint64_t>(want, m_stamp.size - start);
        if (bytes == 0 || bytes > SIZE_MAX)
            return View::Unavailable;
        // MAP_POPULATE: the pages are in the page cache (the package was just
        // hashed); entering them all now costs less than a fault per few pages
        // in the middle of each send.
        void* m = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd,
                         static_cast<off_t>(start));
        if (m == MAP_FAILED)
            return View::Unavailable;
        m_map = m;
        m_mapOffset = start;
        m_mapBytes = static_cast<size_t>(bytes);
    }
    p = static_cast<const uint8_t*>(m_map) + (offset - m_mapOffset);
    return View::Ok;
}

} // namespace tevra::sdk
