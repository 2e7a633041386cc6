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
#include <memory>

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
    // The address of bytes [offset, offset + n) of the file, checking at
    // every new mapping and every kCheckBytes that the file is still the
    // pinned version.
    View view(uint64_t offset, size_t n, const uint8_t*& p);

    // A package up to this size is mapped whole, once for every upload of
    // that file version running at the time (the uploads of a batch): the
    // pages of a fresh mapping cost far more at their first touch than a
    // copy does (most on a virtual machine), so a mapping per upload, or
    // per window of an upload, costs more than reading and sending.
    static constexpr uint64_t kSharedMapMax = sizeof(void*) >= 8 ? uint64_t{1} << 30 : uint64_t{64} << 20;
    // Larger packages (in a 32-bit build: more than a small share of the
    // address space) are mapped a window at a time per upload.
    static constexpr size_t kWindowBytes = 8u << 20;
    // The file is checked to be the pinned version at least this often.
    static constexpr uint64_t kCheckBytes = 2u << 20;
    void setWindowBytes(size_t bytes) { m_window = bytes; } // for tests: windows even for a small file

    struct Mapping; // one mapped range of a file version

private:
    int m_fd = -1;
    FileStamp m_stamp;
    std::shared_ptr<const Mapping> m_map;
    uint64_t m_checkedTo = 0; // end of the range served since the version was last checked
    size_t m_window = 0;      // 0: the whole file when it is small enough
};

} // namespace tevra::sdk
