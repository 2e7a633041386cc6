// One recording: undecoded frames muxed with libavformat into one file.
// Not thread-safe on its own; Tranzo.cpp serialises the calls per recording.
#pragma once
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct AVPacket;

class CRecorder {
public:
    static constexpr int64_t kNoTimestamp = INT64_MIN;

    explicit CRecorder(int container);
    ~CRecorder();
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    static bool isValidContainer(int container) { return container >= 0 && container <= 2; }

    void setCodec(int codec) { m_codec = codec; }
    // Creates the file; returns 0 or an errno value.
    int setFile(const char* path);
    // 0, or the errno value that ended the recording (then nothing is written).
    int push(const uint8_t* data, int len, int64_t ptsMs, int64_t dtsMs, bool key);
    // Writes what is pending and the trailer, closes the file. 0 or an errno value.
    int close();

    int64_t bytes() const { return m_goodBytes; }
    int64_t frames() const { return m_frames; }
    int error() const { return m_error; }

private:
    bool startMuxer(const uint8_t* key, int len);
    int64_t decodeTime(int64_t pts, int64_t dts);
    int64_t derivedDecodeTime(int64_t pts);
    bool writePending(int64_t duration);
    bool checkWrite(int ret);
    void fail(int err);
    int release();

    int m_container;
    int m_codec = 0;
    std::string m_path;
    AVFormatContext* m_fmt = nullptr;
    AVStream* m_stream = nullptr;
    AVPacket* m_pending = nullptr; // held back one frame so its duration is known
    bool m_hasPending = false;
    bool m_headerWritten = false;
    int m_error = 0;          // first write error; the recording has ended
    int64_t m_goodBytes = 0;  // file size after the last write that succeeded
    int64_t m_headerBytes = 0;
    int64_t m_frames = 0;
    // Derived decode times: the n-th decode time is the n-th smallest
    // presentation time, `m_reorder` frames late.
    int m_reorder = 0;
    int64_t m_framesSeen = 0; // frames through derivedDecodeTime
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> m_ptsHeap;
    int64_t m_base = 0; // subtracted from every time stamp: the first decode time is 0
    int64_t m_firstPts = 0;
    int64_t m_lastDts = kNoTimestamp;
    int64_t m_lastDuration = 40;
};
