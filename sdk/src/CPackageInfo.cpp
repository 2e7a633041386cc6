#include "CPackageInfo.h"

#include "DevProtocol.h"

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace tevra::sdk {

namespace {

using Key = std::tuple<dev_t, ino_t, off_t, long long>;
std::mutex g_mutex;
std::map<Key, PackageInfo> g_cache; // a handful of files per run

} // namespace

std::optional<PackageInfo> packageInfo(int fd, PackageError& error)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = PackageError::Open;
        return std::nullopt;
    }
    Key key{st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto it = g_cache.find(key); it != g_cache.end())
            return it->second;
    }
    PackageInfo info;
    info.size = static_cast<uint64_t>(st.st_size);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<uint8_t> buf(256 * 1024);
    uint64_t offset = 0;
    while (offset < info.size) {
        ssize_t n = pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
        if (n <= 0) {
            error = PackageError::Read;
            return std::nullopt;
        }
        if (offset == 0)
            if (auto head = proto::parsePackageHeader(buf.data(), static_cast<size_t>(n)))
                info.version = head->version;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), info.sha256.data(), &len);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_cache.size() > 16)
        g_cache.clear();
    g_cache[key] = info;
    return info;
}

} // namespace tevra::sdk
