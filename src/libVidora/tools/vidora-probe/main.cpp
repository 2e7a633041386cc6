// vidora-probe: feeds a program or transport stream through the library's
// demultiplexers the way a stream-mode channel does and prints every item.
#include "IDateOwner.h"
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: vidora-probe [--block N] [--dump-video FILE] [--quiet] [FILE|-]\n"
    "  Feeds FILE (standard input when absent or '-') through the MPEG program\n"
    "  stream or transport stream demultiplexer in blocks of N bytes (default 4096)\n"
    "  and prints one line per video frame and audio packet, then a summary.\n"
    "  --dump-video FILE  write the video frames back to back (Annex B for H.264/H.265)\n"
    "  --quiet            print the summary only\n";

class ProbeOwner : public IDateOwner {
public:
    ProbeOwner(bool quiet, FILE* dump) : m_quiet(quiet), m_dump(dump) {}

    void onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                     int codecType, int64_t dts) override
    {
        ++m_video;
        if (!m_quiet)
            std::printf("video pts=%" PRIu64 " dts=%" PRId64 " type=%d codec=%d size=%d\n",
                        (uint64_t(ptsHi) << 32) | ptsLo, dts, frameType, codecType, len);
        if (m_dump && len > 0 && std::fwrite(data, 1, size_t(len), m_dump) != size_t(len))
            m_dumpFailed = true;
    }

    void onAudioData(const uint8_t*, int len, uint32_t ptsLo, int streamType) override
    {
        ++m_audio;
        if (!m_quiet)
            std::printf("audio pts=%" PRIu32 " stype=%d size=%d\n", ptsLo, streamType, len);
    }

    void notifyError() override { ++m_errors; }

    long m_video = 0, m_audio = 0, m_errors = 0;
    bool m_dumpFailed = false;

private:
    bool m_quiet;
    FILE* m_dump;
};

bool parseBlock(const char* s, int& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < 1 || v > MAX_FRAMELEN_MAX)
        return false;
    out = int(v);
    return true;
}

// Bytes read from the input per system call. A 4096-byte read per block
// made the system calls, not the demultiplexer, most of a run's time; the
// demultiplexer is still fed blocks of the chosen size out of this buffer.
// Every read goes to the start of a page-aligned buffer and asks for whole
// pages, so the file offsets stay page-aligned too: the kernel's copy out of
// the page cache into a destination 16 bytes off a page (what a heap buffer
// gives) took 4.5 times as long here (46 ms against 10 ms for 118 MB), most
// of a whole run.
constexpr size_t kReadBytes = 256 << 10;
constexpr size_t kPage = 4096;

// Feeds the demultiplexer blocks of one size out of reads of another: a
// block split between two reads is put together in a buffer of its own.
class BlockFeeder {
public:
    BlockFeeder(size_t block, CMpegPsDux* ps, TSDemux* ts) : m_block(block), m_part(block), m_ps(ps), m_ts(ts) {}

    void feed(const uint8_t* data, size_t n)
    {
        if (m_fill > 0) {
            const size_t take = std::min(n, m_block - m_fill);
            std::memcpy(m_part.data() + m_fill, data, take);
            m_fill += take;
            data += take;
            n -= take;
            if (m_fill < m_block)
                return;
            one(m_part.data(), m_block);
            m_fill = 0;
        }
        for (; n >= m_block; data += m_block, n -= m_block)
            one(data, m_block);
        std::memcpy(m_part.data(), data, n);
        m_fill = n;
    }

    // The last block, shorter than the others.
    void finish()
    {
        if (m_fill > 0)
            one(m_part.data(), m_fill);
        m_fill = 0;
    }

private:
    void one(const uint8_t* data, size_t len)
    {
        if (m_ps) {
            m_ps->inputData(data, int(len));
            m_ps->parse();
        } else {
            m_ts->inputData(data, int(len));
            m_ts->parse();
        }
    }

    size_t m_block;
    std::vector<uint8_t> m_part;
    size_t m_fill = 0;
    CMpegPsDux* m_ps;
    TSDemux* m_ts;
};

// Reads up to n bytes, retrying short reads (pipes), so blocks keep their
// size. False on a read error.
bool readFull(int fd, uint8_t* buf, size_t n, size_t& got)
{
    got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int block = 4096;
    bool quiet = false;
    const char* dumpPath = nullptr;
    const char* inPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--block" && i + 1 < argc) {
            if (!parseBlock(argv[++i], block)) {
                std::fprintf(stderr, "vidora-probe: --block wants a size from 1 to %d bytes, not '%s'\n",
                             MAX_FRAMELEN_MAX, argv[i]);
                return 2;
            }
        } else if (a == "--dump-video" && i + 1 < argc) {
            dumpPath = argv[++i];
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "vidora-probe: unknown or incomplete option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        } else if (inPath == nullptr) {
            inPath = argv[i];
        } else {
            std::fprintf(stderr, "vidora-probe: only one input file, got '%s' too\n%s", argv[i], kUsage);
            return 2;
        }
    }

    int in = STDIN_FILENO;
    if (inPath != nullptr && std::strcmp(inPath, "-") != 0) {
        in = ::open(inPath, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            std::fprintf(stderr, "vidora-probe: cannot read '%s': %s\n", inPath, std::strerror(errno));
            return 1;
        }
    }
    FILE* dump = nullptr;
    if (dumpPath != nullptr) {
        dump = std::fopen(dumpPath, "wb");
        if (dump == nullptr) {
            std::fprintf(stderr, "vidora-probe: cannot write '%s': %s\n", dumpPath, std::strerror(errno));
            if (in != STDIN_FILENO)
                ::close(in);
            return 1;
        }
    }

    ProbeOwner owner(quiet, dump);
    std::unique_ptr<CMpegPsDux> ps;
    std::unique_ptr<TSDemux> ts;
    std::unique_ptr<uint8_t, decltype(&std::free)> buf(static_cast<uint8_t*>(std::aligned_alloc(kPage, kReadBytes)),
                                                       &std::free);
    if (!buf) {
        std::fprintf(stderr, "vidora-probe: out of memory\n");
        if (in != STDIN_FILENO)
            ::close(in);
        if (dump != nullptr)
            std::fclose(dump);
        return 1;
    }
    size_t got = 0;
    bool readFailed = !readFull(in, buf.get(), kReadBytes, got);
    // The choice looks at the first four bytes of the stream, whatever the
    // block size, as a channel does with its first block.
    static const uint8_t kPack[4] = {0, 0, 1, 0xBA};
    if (got >= 4 && std::memcmp(buf.get(), kPack, 4) == 0) {
        ps = std::make_unique<CMpegPsDux>();
        ps->setOwner(&owner);
    } else {
        ts = std::make_unique<TSDemux>();
        ts->setOwner(&owner);
    }

    BlockFeeder feeder(size_t(block), ps.get(), ts.get());
    uint64_t total = 0;
    for (;;) {
        feeder.feed(buf.get(), got);
        total += got;
        if (readFailed || got < kReadBytes)
            break; // end of input
        readFailed = !readFull(in, buf.get(), kReadBytes, got);
    }
    feeder.finish();
    if (in != STDIN_FILENO)
        ::close(in);
    if (dump != nullptr && std::fclose(dump) != 0)
        owner.m_dumpFailed = true;

    const char* kind = ps ? "ps" : (ts->hasPat() ? "ts" : "unknown");
    std::printf("summary container=%s bytes=%" PRIu64 " video=%ld audio=%ld errors=%ld left=%d\n", kind,
                total, owner.m_video, owner.m_audio, owner.m_errors, ps ? ps->getLeftLen() : 0);
    if (readFailed) {
        std::fprintf(stderr, "vidora-probe: read error on input\n");
        return 1;
    }
    if (owner.m_dumpFailed) {
        std::fprintf(stderr, "vidora-probe: writing '%s' failed\n", dumpPath);
        return 1;
    }
    return 0;
}
