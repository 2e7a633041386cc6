#include "CPackageInfo.h"

#include "DevProtocol.h"

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tevra::sdk {

namespace {

// Read size of the hash pass: a buffer this small stays in the CPU's cache
// between the copy from the page cache and the hashing; a larger one costs
// more to fill than it saves in system calls.
constexpr size_t kHashReadBytes = 64 * 1024;


// One file version's result, or the hash of it still running. Every upload
// of a batch asks at once; the first computes, the others wait for it, so
// a package is read and hashed once however many devices take it.
struct Entry {
    bool done = false;
    std::optional<PackageInfo> info;
    PackageError error = PackageError::None;
};

std::mutex g_mutex;
std::condition_variable g_finished;
std::map<FileStamp, std::shared_ptr<Entry>> g_cache; // a handful of files per run
std::atomic<unsigned> g_hashPasses{0};

std::optional<PackageInfo> hashFile(int fd, const FileStamp& stamp, PackageError& error)
{
    g_hashPasses.fetch_add(1, std::memory_order_relaxed);
    PackageInfo info;
    info.size = stamp.size;
    info.stamp = stamp;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<uint8_t> buf(kHashReadBytes);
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
    return info;
}

} // namespace

std::optional<PackageInfo> packageInfo(int fd, PackageError& error)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = PackageError::Open;
        return std::nullopt;
    }
    const FileStamp key = fileStamp(st);
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (auto it = g_cache.find(key); it != g_cache.end()) {
            entry = it->second;
            g_finished.wait(lock, [&] { return entry->done; });
            if (!entry->info)
                error = entry->error; // the uploads waiting on a failed read fail with it
            return entry->info;
        }
        if (g_cache.size() > 16)
            g_cache.clear(); // entries still being hashed live on in their callers
        entry = std::make_shared<Entry>();
        g_cache[key] = entry;
    }
    PackageError err = PackageError::None;
    auto info = hashFile(fd, key, err);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        entry->done = true;
        entry->info = info;
        entry->error = err;
        // A failed read is not remembered: the next batch reads again.
        if (!info)
            if (auto it = g_cache.find(key); it != g_cache.end() && it->second == entry)
                g_cache.erase(it);
    }
    g_finished.notify_all();
    if (!info)
        error = err;
    return info;
}

unsigned packageHashPasses() { return g_hashPasses.load(std::memory_order_relaxed); }

} // namespace tevra::sdk
