// Size, SHA-256 and version of a firmware file, computed once per file
// version (device, inode, size, modification time), not once per device:
// when a batch's uploads ask at the same time, one reads and hashes the file
// and the others wait for its result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tevra::sdk {

struct PackageInfo {
    uint64_t size = 0;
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
