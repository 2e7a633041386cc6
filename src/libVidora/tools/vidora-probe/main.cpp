// vidora-probe: feeds a program or transport stream through the library's
// demultiplexers the way a stream-mode channel does and prints every item.
#include "IDateOwner.h"
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Reads up to n bytes, retrying short reads (pipes), so blocks keep their size.
size_t readBlock(FILE* in, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        size_t r = std::fread(buf + got, 1, n - got, in);
        if (r == 0)
            break;
        got += r;
    }
    return got;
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

    FILE* in = stdin;
    if (inPath != nullptr && std::strcmp(inPath, "-") != 0) {
        in = std::fopen(inPath, "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "vidora-probe: cannot read '%s': %s\n", inPath, std::strerror(errno));
            return 1;
        }
    }
    FILE* dump = nullptr;
    if (dumpPath != nullptr) {
        dump = std::fopen(dumpPath, "wb");
        if (dump == nullptr) {
            std::fprintf(stderr, "vidora-probe: cannot write '%s': %s\n", dumpPath, std::strerror(errno));
            if (in != stdin)
                std::fclose(in);
            return 1;
        }
    }

    ProbeOwner owner(quiet, dump);
    std::unique_ptr<CMpegPsDux> ps;
    std::unique_ptr<TSDemux> ts;
    std::vector<uint8_t> buf(size_t(block) + 4);
    // The choice looks at the first four bytes of the stream, whatever the
    // block size, as a channel does with its first block.
    size_t head = readBlock(in, buf.data(), 4);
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
    for (;;) {
        size_t n = pending + readBlock(in, buf.data() + pending, size_t(block) - std::min(pending, size_t(block)));
        pending = 0;
        if (n == 0)
            break;
        // The peeked bytes travel with the first block (which may be smaller
        // than four bytes for --block 1..3: split them).
        for (size_t off = 0; off < n; off += size_t(block)) {
            int len = int(std::min(n - off, size_t(block)));
            if (ps) {
                ps->inputData(buf.data() + off, len);
                ps->parse();
            } else {
                ts->inputData(buf.data() + off, len);
                ts->parse();
            }
        }
        total += n;
    }
    bool readFailed = std::ferror(in) != 0;
    if (in != stdin)
        std::fclose(in);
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
