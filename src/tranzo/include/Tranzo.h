// libTranzo: records undecoded video frames into a file, one recording per
// key (the caller's channel handle). All calls are thread-safe; calls for
// different keys do not wait on one another's muxing.
//
// Files: MP4 is written fragmented (a fragment per key frame), so a file cut
// short by a full disk, a kill or a power cut still plays up to its last
// whole fragment; MPEG-TS and Matroska are written as they come.
//
// Write errors end the recording: the frame that met the error and all later
// ones are refused, the file is cut back to the last whole write (so what is
// in it plays), or removed when nothing playable reached it.
//
// Results: 0 = success, -1 = failure with errno telling why.
#pragma once
#include <cstdint>

enum TranzoContainer { TRANZO_MP4 = 0, TRANZO_MPEGTS = 1, TRANZO_MATROSKA = 2 };

// A decode time stamp that the caller does not know.
#define TRANZO_NO_TIMESTAMP INT64_MIN

// Starts a recording for `handle` into the container `convertType`. Fails for
// an unknown container (EINVAL) and for a handle that already records (EBUSY).
int OpenConvert(int handle, int convertType);

// Video codec of the frames to come (0 H.264, 1 MPEG-4 Part 2, 2 Motion JPEG,
// 3 H.265; other values H.264). The last three arguments are reserved.
void SetVideoInfo(int handle, int codec, int reserved1, int reserved2, int reserved3);

// Creates the output file. On failure errno says why (ENOENT, EACCES, ...).
int SetRecordFile(int handle, const char* path);

// One frame as received (Annex B for H.264/H.265), in decode order; ptsMs is
// its presentation time in milliseconds; frameType 0 = key frame. Frames
// before the first key frame are not written. Same as PushVideoFrameEx
// without a decode time stamp.
void PushVideoFrame(int handle, const uint8_t* data, int len, int64_t ptsMs, int frameType);

// As PushVideoFrame, with the frame's decode time (dtsMs, e.g. a PES DTS) or
// TRANZO_NO_TIMESTAMP; without one, decode times are derived from the order
// of the frames and the codec's reorder delay. The file gets each frame's
// presentation time as given and decode times that rise.
// 0 when the frame was taken (or skipped before the first key frame);
// -1 with errno once the recording has failed (the write error that ended
// it, e.g. ENOSPC, on this and every later call), or for an unknown handle
// (ENOENT).
int PushVideoFrameEx(int handle, const uint8_t* data, int len, int64_t ptsMs, int64_t dtsMs, int frameType);

// State of a recording: bytes in the file so far (whole writes only), frames
// taken, and the error that ended it (0 while it runs). -1 with errno ENOENT
// for an unknown handle.
int GetRecordState(int handle, int64_t* bytes, int64_t* frames, int* error);

// Ends the recording and finishes the file (an MP4 is playable only after it).
void CloseConvert(int handle);

// As CloseConvert; 0 when the file was finished, -1 with errno when it could
// not be (a write error before or while finishing). bytes and frames (either
// may be null) receive what the file holds.
int CloseConvertEx(int handle, int64_t* bytes, int64_t* frames);
