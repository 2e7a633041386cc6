// The SDK's framed socket on its own: package chunks sent from a file (from
// the page cache, and read and sent), and messages read ahead in runs.
#include "CSdkSocket.h"
#include "DevProtocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <thread>

using namespace tevra;
using namespace std::chrono_literals;

namespace {

// One loopback connection: the SDK's socket and the plain peer it talks to.
struct Link {
    std::atomic<bool> stop{false};
    sdk::CMessageSocket sock{stop};
    int peer = -1;

    Link()
    {
        int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        EXPECT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&sa), len), 0);
        EXPECT_EQ(::listen(ls, 1), 0);
        EXPECT_EQ(::getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        EXPECT_EQ(sock.connect(INADDR_LOOPBACK, ntohs(sa.sin_port), sdk::Clock::now() + 2s), sdk::IoResult::Ok);
        peer = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(ls);
    }
    ~Link()
    {
        if (peer >= 0)
            ::close(peer);
    }
    void peerSend(const std::vector<uint8_t>& bytes) const
    {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // n bytes of what the SDK side sends, or fewer when they do not all come
    // within `limit`.
    std::vector<uint8_t> peerRead(size_t n, std::chrono::milliseconds limit) const
    {
        std::vector<uint8_t> all(n);
        size_t at = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (at < n && std::chrono::steady_clock::now() < end) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t r = ::recv(peer, all.data() + at, n - at, 0);
            if (r <= 0)
                break;
            at += static_cast<size_t>(r);
        }
        all.resize(at);
        return all;
    }
    // Everything the SDK side sends until it closes.
    std::vector<uint8_t> peerReadAll() const
    {
        std::vector<uint8_t> all;
        uint8_t buf[65536];
        ssize_t n;
        while ((n = ::recv(peer, buf, sizeof buf, 0)) > 0)
            all.insert(all.end(), buf, buf + n);
        return all;
    }
};

struct TempFile {
    std::string path;
    int fd = -1;
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        path = testing::TempDir() + "/tevra_socket_" + std::to_string(getpid()) + "_" + std::to_string(counter()++);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TempFile()
    {
        ::close(fd);
        std::remove(path.c_str());
    }
    static int& counter()
    {
        static int n = 0;
        return n;
    }
};

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<uint8_t> ackMessage(uint64_t value)
{
    return proto::frame(proto::MsgType::UpgradeAck, 7, proto::encodeU64(value));
}

} // namespace

using Source = sdk::CMessageSocket::ChunkSource;

// Each way of taking the chunks from the file, with the name a failure shows.
// "mapped": the whole file, shared; "mapped, small windows": windows of one
// page for each upload, so that chunks and runs straddle window ends.
struct Way {
    const char* name;
    Source source;
    size_t window; // 0: as the SDK chooses
};
constexpr Way kWays[] = {
    {"mapped", Source::Mapped, 0},
    {"mapped, small windows", Source::Mapped, 4096},
    {"sendfile", Source::Sendfile, 0},
    {"read", Source::Read, 0},
};

// An upload's view of a test file: its own descriptor, pinned to the file as
// it is now.
struct Package : sdk::CPackageFile {
    Package(const TempFile& tf, const Way& way) : sdk::CPackageFile(::open(tf.path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_TRUE(pin());
        if (way.window)
            setWindowBytes(way.window);
    }
};

// Whatever the sizes, and whichever way the data is taken from the file, the
// peer gets consecutive chunk messages of at most `chunk` bytes carrying
// exactly the file's bytes from the offset on, and the same bytes on the
// wire every way (sizes that are no multiple of the chunk included).
TEST(SdkSocket, FileChunksCarryTheFileBytesAndTheSameWireBytesEveryWay)
{
    const auto file = randomBytes(300 * 1024, 1);
    TempFile tf(file);
    struct Case {
        uint64_t offset;
        size_t size, chunk;
    };
    const Case cases[] = {
        {0, 1, 65536},           {0, 65535, 65536},            {0, 65536, 65536},
        {65536, 65537, 65536},   {1000, 3 * 65536 + 5, 65536}, {17, 10000, 1000},
        {0, 300 * 1024, 65536},  {5, 300 * 1024 - 5, 4000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> first; // what the first way put on the wire
        for (const Way& way : kWays) {
            SCOPED_TRACE(std::string(way.name) + ", offset " + std::to_string(c.offset) + ", size "
                         + std::to_string(c.size) + ", chunk " + std::to_string(c.chunk));
            Link link;
            Package pkg(tf, way);
            link.sock.setChunkSource(way.source);
            // Every byte must arrive while the connection stays open: a device
            // waits for a chunk's end before it acknowledges.
            const size_t chunks = (c.size + c.chunk - 1) / c.chunk;
            const size_t expectBytes = c.size + chunks * (proto::kHeaderSize + 8);
            std::vector<uint8_t> wire;
            std::thread reader([&] { wire = link.peerRead(expectBytes, 5s); });
            EXPECT_EQ(link.sock.sendFileChunks(42, pkg, c.offset, c.size, c.chunk, sdk::Clock::now() + 5s),
                      sdk::IoResult::Ok);
            reader.join();
            link.sock.close();
            ASSERT_EQ(wire.size(), expectBytes);
            EXPECT_EQ(link.sock.chunkSource(), way.source) << "no fallback was needed";

            uint64_t expectOffset = c.offset;
            size_t at = 0;
            while (at < wire.size()) {
                proto::Header h;
                ASSERT_EQ(proto::parseHeader(wire.data() + at, wire.size() - at, h), proto::HeaderCheck::Ok);
                ASSERT_EQ(h.type, proto::MsgType::UpgradeChunk);
                ASSERT_EQ(h.requestId, 42u);
                ASSERT_LE(at + proto::kHeaderSize + h.length, wire.size());
                auto chunk = proto::parseChunk(wire.data() + at + proto::kHeaderSize, h.length);
                ASSERT_TRUE(chunk);
                EXPECT_EQ(chunk->offset, expectOffset);
                EXPECT_LE(chunk->size, c.chunk);
                ASSERT_LE(chunk->offset + chunk->size, file.size());
                EXPECT_TRUE(std::equal(chunk->data, chunk->data + chunk->size, file.begin() + static_cast<long>(chunk->offset)));
                expectOffset += chunk->size;
                at += proto::kHeaderSize + h.length;
            }
            EXPECT_EQ(expectOffset, c.offset + c.size);
            if (first.empty())
                first = wire;
            else
                EXPECT_TRUE(wire == first) << "the wire bytes differ from " << kWays[0].name << "'s";
        }
    }
}

// A package that has become shorter than the upload believes is a file
// fault, not a connection fault, every way.
TEST(SdkSocket, FileEndingEarlyIsAFileError)
{
    TempFile tf(randomBytes(100000, 2));
    for (const Way& way : kWays) {
        Link link;
        Package pkg(tf, way);
        link.sock.setChunkSource(way.source);
        std::thread reader([&] { link.peerReadAll(); });
        EXPECT_EQ(link.sock.sendFileChunks(1, pkg, 65536, 65536, 65536, sdk::Clock::now() + 5s),
                  sdk::IoResult::FileError)
            << way.name;
        link.sock.close();
        reader.join();
    }
}

// Another process cuts the package short, or rewrites it in place, while
// it is being sent from a mapping: the send ends as a file fault, the
// process lives on (no SIGBUS from the vanished pages: this process never
// reads the mapping itself), and nothing of the new version is sent.
TEST(SdkSocket, PackageChangedWhileMappedEndsTheSendWithoutASignal)
{
    // A SIGBUS would end the test (a sanitizer's handler reports it too).
    const auto previousBus = signal(SIGBUS, SIG_DFL);
    const auto old = randomBytes(1024 * 1024, 5);
    struct Case {
        const char* name;
        size_t window; // bytes mapped at a time
        bool truncate; // else rewritten in place, same size
    };
    const Case cases[] = {
        {"cut short, whole file mapped", 0, true},
        {"cut short, next window", 256 * 1024, true},
        {"rewritten in place, next window", 256 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile tf(old);
        Link link;
        Package pkg(tf, {"", Source::Mapped, c.window});
        std::vector<uint8_t> wire;
        std::thread reader([&] { wire = link.peerReadAll(); });
        // The first 64 KiB go out from the first window.
        ASSERT_EQ(link.sock.sendFileChunks(1, pkg, 0, 65536, 65536, sdk::Clock::now() + 5s), sdk::IoResult::Ok);
        // The modification time moves in steps of a clock tick.
        std::this_thread::sleep_for(20ms);
        int w = ::open(tf.path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        if (c.truncate) {
            ASSERT_EQ(::ftruncate(w, 0), 0);
        } else {
            const auto fresh = randomBytes(old.size(), 6);
            ASSERT_EQ(::pwrite(w, fresh.data(), fresh.size(), 0), static_cast<ssize_t>(fresh.size()));
        }
        ::close(w);
        EXPECT_EQ(link.sock.sendFileChunks(1, pkg, 65536, old.size() - 65536, 65536, sdk::Clock::now() + 5s),
                  sdk::IoResult::FileError);
        EXPECT_FALSE(pkg.unchanged());
        link.sock.close();
        reader.join();
        // What did go out is the old version's beginning; after the change at
        // most the next chunk's header (the kernel takes it before it finds
        // the data gone), never a byte of data.
        ASSERT_GE(wire.size(), proto::kChunkHeaderSize + 65536);
        EXPECT_TRUE(std::equal(old.begin(), old.begin() + 65536, wire.begin() + proto::kChunkHeaderSize));
        EXPECT_LE(wire.size(), 2 * proto::kChunkHeaderSize + 65536) << "nothing after the change";
    }
    signal(SIGBUS, previousBus);
}

// The uploads of one file version (a batch) share one mapping of it; the
// last to finish unmaps it, and a new version gets a mapping of its own.
TEST(SdkSocket, UploadsOfOneVersionShareOneMapping)
{
    TempFile tf(randomBytes(200000, 7));
    const Way& way = kWays[0];
    auto a = std::make_unique<Package>(tf, way), b = std::make_unique<Package>(tf, way);
    const uint8_t *pa = nullptr, *pb = nullptr;
    ASSERT_EQ(a->view(0, 100, pa), sdk::CPackageFile::View::Ok);
    ASSERT_EQ(b->view(150000, 100, pb), sdk::CPackageFile::View::Ok);
    EXPECT_EQ(pb - pa, 150000);
    a.reset();
    b.reset();
    std::this_thread::sleep_for(20ms); // the modification time moves in steps of a clock tick
    const auto fresh = randomBytes(200000, 8);
    int w = ::open(tf.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(w, fresh.data(), fresh.size(), 0), 200000);
    ::close(w);
    Package c(tf, way);
    const uint8_t* pc = nullptr;
    ASSERT_EQ(c.view(0, 200000, pc), sdk::CPackageFile::View::Ok);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), pc)); // the test may read it: it owns the file
}

// A package that cannot be mapped (here: no address space left for it) goes
// out the earlier way, from the page cache with sendfile: the same bytes.
// In a child process, whose address space the limit leaves too small.
TEST(SdkSocket, PackageThatCannotBeMappedIsSentWithSendfile)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own reservations leave no room for an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's own reservations leave no room for an address-space limit";
#endif
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        const size_t size = (16u << 20) + 5; // no multiple of the chunk
        const auto bytes = randomBytes(size, 9);
        TempFile tf(bytes);
        std::vector<uint8_t> expect;
        for (size_t at = 0; at < size; at += 65536) {
            const size_t n = std::min<size_t>(65536, size - at);
            proto::encodeChunkHeader(expect, 3, at, n);
            expect.insert(expect.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        }
        Link link;
        Package pkg(tf, kWays[0]);
        std::vector<uint8_t> wire;
        wire.reserve(expect.size()); // nothing to allocate once the limit stands
        std::thread reader([&] {
            uint8_t buf[65536];
            ssize_t n;
            while (wire.size() < expect.size() && (n = ::recv(link.peer, buf, sizeof buf, 0)) > 0)
                wire.insert(wire.end(), buf, buf + n);
        });
        // Room for a few MiB more than now: not for a 16 MiB mapping.
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4u << 20);
        const bool limited = pages > 0 && ::setrlimit(RLIMIT_AS, &lim) == 0;
        const auto r = link.sock.sendFileChunks(3, pkg, 0, size, 65536, sdk::Clock::now() + 10s);
        reader.join();
        const bool ok = limited && r == sdk::IoResult::Ok && link.sock.chunkSource() == Source::Sendfile && wire == expect;
        std::fprintf(stderr, "limited %d, result %d, source %d, same bytes %d\n", limited, static_cast<int>(r),
                     static_cast<int>(link.sock.chunkSource()), wire == expect);
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// A device that hangs up mid-upload ends the send as a lost connection,
// every way, and the test process (SIGPIPE's default action: ending it)
// lives on.
TEST(SdkSocket, PeerGoneEndsTheSend)
{
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    TempFile tf(randomBytes(4 * 1024 * 1024, 3));
    for (const Way& way : kWays) {
        Link link;
        Package pkg(tf, way);
        link.sock.setChunkSource(way.source);
        ::close(link.peer);
        link.peer = -1;
        std::this_thread::sleep_for(20ms);
        sdk::IoResult r = sdk::IoResult::Ok;
        for (int i = 0; i < 8 && r == sdk::IoResult::Ok; ++i)
            r = link.sock.sendFileChunks(1, pkg, 0, 4 * 1024 * 1024, 65536, sdk::Clock::now() + 5s);
        EXPECT_TRUE(r == sdk::IoResult::Closed || r == sdk::IoResult::Error) << way.name;
        for (int i = 0; i < 3; ++i) // and again, into the connection already known gone
            EXPECT_NE(link.sock.sendFileChunks(1, pkg, 0, 65536, 65536, sdk::Clock::now() + 5s), sdk::IoResult::Ok);
    }
}

// The guard around sendfile: a send into a closed connection that raises
// SIGPIPE, on this thread while the guard stands, neither ends the process
// nor leaves the signal pending, and the thread's mask is as it was.
TEST(SdkSocket, SigpipeRaisedUnderTheGuardNeverReachesTheHost)
{
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        sdk::CSigpipeBlock guard;
        char c = 0;
        ASSERT_EQ(::send(sv[0], &c, 1, 0), -1); // no MSG_NOSIGNAL, as sendfile
        ASSERT_EQ(errno, EPIPE);
        guard.raised();
    }
    ::close(sv[0]);
    sigset_t after, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Messages that arrive together are read ahead and taken one by one; a
// payload larger than what is read ahead is read on into place; the peer
// closing after the last message ends with Closed, and one closing
// mid-message too.
TEST(SdkSocket, MessagesReadAheadComeOutWhole)
{
    Link link;
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& m) { stream.insert(stream.end(), m.begin(), m.end()); };
    for (uint64_t v = 1; v <= 50; ++v)
        add(ackMessage(v * 1000));
    const auto big = randomBytes(5000, 4); // a chunk-sized payload, past the read-ahead
    std::vector<uint8_t> chunkPayload(8, 0);
    chunkPayload.insert(chunkPayload.end(), big.begin(), big.end());
    add(proto::frame(proto::MsgType::UpgradeChunk, 9, chunkPayload));
    add(ackMessage(99));
    auto cut = ackMessage(100);
    cut.resize(20); // cut short
    add(cut);
    link.peerSend(stream);
    ::shutdown(link.peer, SHUT_WR);

    proto::Header h;
    std::vector<uint8_t> payload;
    const auto deadline = sdk::Clock::now() + 5s;
    for (uint64_t v = 1; v <= 50; ++v) {
        ASSERT_EQ(link.sock.receiveIfReady(h, payload, deadline), sdk::IoResult::Ok) << v;
        EXPECT_EQ(proto::parseU64(payload.data(), payload.size()), v * 1000);
    }
    ASSERT_EQ(link.sock.receive(h, payload, deadline), sdk::IoResult::Ok);
    EXPECT_EQ(h.type, proto::MsgType::UpgradeChunk);
    EXPECT_EQ(payload, chunkPayload);
    ASSERT_EQ(link.sock.receive(h, payload, deadline), sdk::IoResult::Ok);
    EXPECT_EQ(proto::parseU64(payload.data(), payload.size()), 99u);
    EXPECT_EQ(link.sock.receive(h, payload, deadline), sdk::IoResult::Closed);
}
