// libTranzo: records undecoded video frames into a file, one recording per
// key (the caller's channel handle). All calls are thread-safe; calls for
// different keys do not wait on one another's muxing.
//
// Results: 0 = success, -1 = failure with errno telling why.
#pragma once
#include <cstdint>

enum TranzoContainer { TRANZO_MP4 = 0, TRANZO_MPEGTS = 1, TRANZO_MATROSKA = 2 };

// Starts a recording for `handle` into the container `convertType`. Fails for
// an unknown container (EINVAL) and for a handle that already records (EBUSY).
int OpenConvert(int handle, int convertType);

// Video codec of the frames to come (0 H.264, 1 MPEG-4 Part 2, 2 Motion JPEG,
// 3 H.265; other values H.264). The last three arguments are reserved.
void SetVideoInfo(int handle, int codec, int reserved1, int reserved2, int reserved3);

// Creates the output file. On failure errno says why (ENOENT, EACCES, ...).
int SetRecordFile(int handle, const char* path);

// One frame as received (Annex B for H.264/H.265); ptsMs in milliseconds;
// frameType 0 = key frame. Frames before the first key frame are not written.
void PushVideoFrame(int handle, const uint8_t* data, int len, int64_t ptsMs, int frameType);

// Ends the recording and finishes the file (an MP4 is playable only after it).
void CloseConvert(int handle);
