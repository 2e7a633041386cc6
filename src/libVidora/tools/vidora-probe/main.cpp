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
constexpr size_t kReadBytes = 256 << 10;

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
    // A whole number of blocks, so that every block but the last has its size.
    const size_t blockBytes = size_t(block);
    std::vector<uint8_t> buf(blockBytes * std::max<size_t>(1, kReadBytes / blockBytes));
    // The choice looks at the first four bytes of the stream, whatever the
    // block size, as a channel does with its first block.
    size_t head = 0;
    bool readFailed = !readFull(in, buf.data(), 4, head);
    static const uint8_t kPack[4] = {0, 0, 1, 0xBA};
    if (head == 4 && std::memcmp(buf.data(), kPack, 4) == 0) {
        ps = std::make_unique<CMpegPsDux>();
        ps->setOwner(&owner);
    } else {
        ts = std::make_unique<TSDemux>();
        ts->setOwner(&owner);
    }

    uint64_t total = 0;
    size_t pending = head;
    while (!readFailed) {
        size_t got = 0;
        readFailed = !readFull(in, buf.data() + pending, buf.size() - std::min(pending, buf.size()), got);
        size_t n = pending + got;
        pending = 0;
        if (n == 0)
            break;
        // The peeked bytes travel with the first block (which may be smaller
        // than four bytes for --block 1..3: split them).
        for (size_t off = 0; off < n; off += blockBytes) {
            int len = int(std::min(n - off, blockBytes));
            if (ps) {
                ps->inputData(buf.data() + off, len);
                ps->parse();
            } else {
                ts->inputData(buf.data() + off, len);
                ts->parse();
            }
        }
        total += n;
        if (n < buf.size())
            break; // end of input
    }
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
