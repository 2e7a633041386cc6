// The package file of one upload, pinned to the version that was hashed,
// with a read-only window of it mapped for sending.
//
// The mapped bytes are only ever handed to the kernel (sendmsg), never read
// by this process: if another process cuts the file short while it is
// mapped, the kernel's copy from the vanished pages fails with EFAULT
// instead of raising SIGBUS in the host.
#pragma once

#include "CPackageInfo.h"

#include <cstddef>
#include <cstdint>

namespace tevra::sdk {

class CPackageFile {
public:
    CPackageFile() = default;
    // Takes ownership of fd.
    explicit CPackageFile(int fd) : m_fd(fd) {}
    ~CPackageFile() { close(); }
    CPackageFile(const CPackageFile&) = delete;
    CPackageFile& operator=(const CPackageFile&) = delete;

    bool open(const char* path);
    void close();
    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // The version the upload sends: what was hashed. pin() without an
    // argument takes the file as it is now (false when fstat fails).
    void pin(const FileStamp& stamp) { m_stamp = stamp; }
    bool pin();
    const FileStamp& stamp() const { return m_stamp; }
    // The file is still the pinned version.
    bool unchanged() const;

    enum class View {
        Ok,
        Changed,    // not the pinned version any more, or the range is past its end
        Unavailable // the file cannot be mapped: send it another way
    };
    // The address of bytes [offset, offset + n) of the file. Maps a window
    // around them when the current one does not hold them, after checking
    // that the file is still the pinned version.
    View view(uint64_t offset, size_t n, const uint8_t*& p);

    // Bytes mapped at a time: large enough that mapping costs little per
    // byte, small enough that the uploads running at once keep little of the
    // package in their resident size, and that a package larger than a
    // 32-bit address space is sent too.
    static constexpr size_t kWindowBytes = 2u << 20;
    void setWindowBytes(size_t bytes) { m_window = bytes; } // for tests

private:
    void unmap();

    int m_fd = -1;
    FileStamp m_stamp;
    void* m_map = nullptr;
    uint64_t m_mapOffset = 0;
    size_t m_mapBytes = 0;
    size_t m_window = kWindowBytes;
};

} // namespace tevra::sdk
