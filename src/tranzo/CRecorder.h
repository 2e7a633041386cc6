// One recording: undecoded frames muxed with libavformat into one file.
// Not thread-safe on its own; Tranzo.cpp serialises the calls per recording.
#pragma once
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVStream;
struct AVPacket;

class CRecorder {
public:
    explicit CRecorder(int container);
    ~CRecorder();
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    static bool isValidContainer(int container) { return container >= 0 && container <= 2; }

    void setCodec(int codec) { m_codec = codec; }
    // Creates the file; returns 0 or an errno value.
    int setFile(const char* path);
    void push(const uint8_t* data, int len, int64_t ptsMs, bool key);
    // Writes what is pending and the trailer, closes the file.
    void close();

private:
    bool startMuxer(const uint8_t* key, int len);
    void writePending(int64_t duration);
    void release();

    int m_container;
    int m_codec = 0;
    AVFormatContext* m_fmt = nullptr;
    AVStream* m_stream = nullptr;
    AVPacket* m_pending = nullptr; // held back one frame so its duration is known
    bool m_hasPending = false;
    bool m_headerWritten = false;
    bool m_failed = false;
    int64_t m_firstPts = 0;
    int64_t m_lastDts = -1;
    int64_t m_lastDuration = 40;
};
