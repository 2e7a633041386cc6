// Size, SHA-256 and version of a firmware file, computed once per file
// version (device, inode, size, modification time), not once per device:
// when a batch's uploads ask at the same time, one reads and hashes the file
// and the others wait for its result.
#pragma once

#include <sys/stat.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace tevra::sdk {

// Which version of a file: a file written in place gets a new modification
// time, one replaced a new inode, one cut or extended a new size.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    long long mtimeNs = 0;
    auto operator<=>(const FileStamp&) const = default; // also a map key
};

inline FileStamp fileStamp(const struct stat& st)
{
    return FileStamp{st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The stamp of an open file as it is now; nullopt when fstat fails.
inline std::optional<FileStamp> fileStamp(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return fileStamp(st);
}

struct PackageInfo {
    uint64_t size = 0;
    FileStamp stamp; // the file version the digest was taken of
    std::array<uint8_t, 32> sha256{};
    std::string version; // from the package header; empty when it has none
};

enum class PackageError { None, Open, Read };

// fd is the caller's open file; it is read with pread only. Blocks while
// another thread hashes the same file version.
std::optional<PackageInfo> packageInfo(int fd, PackageError& error);

// How many times a file was read through to hash it, since the start (for tests).
unsigned packageHashPasses();

} // namespace tevra::sdk
