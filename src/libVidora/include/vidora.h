/*
 * libVidora: network-camera video playback behind a flat C interface.
 *
 * Overview
 * ========
 *
 * A caller opens a channel per stream, tells it the video codec, pushes video
 * frames into it and gets the decoded pictures shown in its own window and/or
 * delivered through callbacks. A channel can be paused, stepped one picture at
 * a time, played faster or slower, snapshotted to a BMP or JPEG file and
 * recorded to a file. Up to 64 channels are open at a time.
 *
 * Typical use:
 *
 *     int h = openStream(window, 0, 0);         // window id, or 0 for none
 *     initVideoDecode(h, VIDORA_CODEC_H264);
 *     setCallback(h, PLAY_YUVDATA_COMM, (void *)on_picture, ctx);
 *     playStream(h);
 *     for (each frame)
 *         pushFrameData(h, frame, len, pts90k, is_key ? 0 : 1);
 *     closeStream(h);
 *
 * Handles
 * -------
 * A channel is named by a 32-bit handle. openStream() given a native window id
 * (an X11 Window on Linux, an HWND on Windows) uses that id as the handle; given
 * 0 it draws a number. Handle 0 never names a channel. Calls with a handle that
 * names no open channel do nothing and return their usual value, except where
 * a function says otherwise.
 *
 * Threading
 * ---------
 * Every function may be called from any thread. All calls are serialised by
 * one library-wide lock, held for the duration of the call (a frame push holds
 * it only while the frame is copied). No function blocks for long, except
 * closeStream(), which waits for the channel's own threads to end.
 *
 * Each open channel runs two threads of its own: a decode thread and a show
 * thread (a window-less channel may have its pictures called back from the
 * decode thread instead: PLAY_DECODECALLBACK_COMM). A snapshot runs on a
 * third, short-lived thread. Audio runs on the
 * sound device's thread or on a worker thread. Callbacks are made on these
 * library threads, never on the caller's thread and never while the library
 * lock is held, so a callback may call any function of this interface except
 * closeStream() of its own channel (which would wait for the calling thread).
 * Do not push into a handle from one thread while closing it from another.
 *
 * On Linux the show thread runs under the batch scheduling policy
 * (SCHED_BATCH) when it starts under the ordinary one: its wake-up once per
 * picture then waits for the running thread's time slice instead of
 * preempting it. A thread that a callback starts inherits that policy.
 *
 * Buffers
 * -------
 * Data passed in (frames, stream blocks, paths) is copied before the call
 * returns; the caller keeps ownership. Data passed to a callback is owned by
 * the library and valid only until the callback returns: copy what you need.
 *
 * Results and errors
 * ------------------
 * Functions return 0 for success, -1 for failure, or a handle (0 = failure).
 * Nothing is thrown. A null pointer or a negative length given to any function
 * drops the call (with a diagnostic line) instead of crashing. Failures are
 * explained on the diagnostic log: every message is one UDP datagram to
 * 127.0.0.1:7000, which any listener on that port may read.
 *
 * Settings
 * --------
 * Tuning values (queue length, key-frame wait, smoothing, scalers, audio
 * buffer, back-step cache, decoding threads) are read from
 * "./VidoraConfig.ini" (relative to the process's working folder) at every
 * channel open; the library never writes that file.
 *
 * [Param] DecodeThreads: 0 (the default) = automatic: one decoding thread for
 * pictures up to 1920 x 1080 (D1 and 1080p cameras). Above that, H.264 and
 * H.265 stay on one thread while it keeps up with the stream (its CPU time
 * per frame within three quarters of the frame interval), and go on one
 * thread per core the process may run on (at most 16; its CPU affinity
 * counts, so taskset or a container's cpuset narrows it) from the next IDR
 * frame when it does not; other codecs take those threads at once. n = exactly n
 * threads that decode several pictures at once ("frame threads"): each
 * thread beyond the first holds one more picture back before it comes out,
 * which adds one frame interval (40 ms at 25 fps) of latency per thread.
 * Threads that split one picture ("slice threads") add no latency but work
 * only on pictures coded in parts that can be decoded at once: automatic
 * mode takes them for H.265 coded in wavefronts (rows of the picture; x265's
 * default, read from the stream's picture parameter set), frame threads for
 * anything else. Threads cost more CPU per picture than one, and on a
 * machine whose cores are busy with other work they wait for one another:
 * one thread that keeps up loses fewer pictures there.
 *
 * Stepping backwards
 * ------------------
 * Each channel keeps the compressed frames of its last GOPs, from the newest
 * frame back to a key frame, as many whole GOPs as fit in [Param]
 * BackStepCacheKB (default 4096 KiB a channel, enough for two GOPs of an
 * 8 Mbit/s camera with 2-second GOPs; 0 turns it off). In single-step mode
 * (PLAY_PRESTEP_COMM 1), setParameter(h, PLAY_BACKSTEP_COMM, 1, 0) shows the
 * picture before the one shown: pictures in presentation order, decoded from
 * their GOP's key frame in a decoder of the step's own, so playing on is not
 * disturbed. Further back steps go on through every cached picture and across
 * GOPs; forward steps (PLAY_PRESTEP_COMM 1) after back steps come forward
 * through the same pictures before the next frames are taken from the queue;
 * leaving step mode plays on from where the forward decoding stopped. Each
 * picture reaches the callback, the OSD, a snapshot and the window as in
 * forward play. Back past the oldest cached picture the picture stays and
 * VIDORA_EVENT_START_OF_CACHE tells why. The last [Param] BackStepPictures
 * decoded pictures (default 25) are kept while stepping, so that back steps
 * within them decode nothing; that memory (25 x 3 MiB at 1080p) is taken in
 * step mode only and given back when it ends. A step that must decode costs
 * the decoding of the GOP up to the picture. Back steps outside step mode do
 * nothing (the diagnostic log says why). Leading pictures of an open GOP
 * (H.265 CRA) that refer to the GOP before are skipped by back steps.
 */
#ifndef VIDORA_H
#define VIDORA_H

#include <stddef.h>
#include <stdint.h>

/* Exported functions use the C calling convention; the two data callbacks are
 * called with stdcall on 32-bit Windows (the callback removes its arguments)
 * and with the platform's default convention elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define VIDORA_CDECL __cdecl
#define VIDORA_CALLBACK __stdcall
#else
#define VIDORA_CDECL
#define VIDORA_CALLBACK
#endif

#if defined(_WIN32)
#if defined(VIDORA_BUILDING)
#define VIDORA_API __declspec(dllexport)
#else
#define VIDORA_API __declspec(dllimport)
#endif
#elif defined(VIDORA_BUILDING)
#define VIDORA_API __attribute__((visibility("default")))
#else
#define VIDORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Command ids of setCallback() and setParameter() ---------------------- */

/* value: a VidoraYUVDataCallback, user: its context. Decoded pictures (type 5)
 * and PCM blocks (type 1, see VIDORA_DATA_PCM for which streams give them).
 * Replaces any data callback set before. */
#define PLAY_YUVDATA_COMM 0x10000001
/* value: a VidoraFrameDataCallback, user: its context. While set, frames are
 * not decoded but handed to the callback. Replaces any data callback set before. */
#define PLAY_FRAMEDATA_COMM 0x10000002
/* setParameter only. value: picture format of the decoded output (see
 * VIDORA_FORMAT_*); any other value selects VIDORA_FORMAT_YUV420. */
#define PLAY_OUTFORMAT_COMM 0x10000003
/* setParameter only. value: a VidoraPictureCallback, user: its context. */
#define PLAY_PICCALLBACK_COMM 0x10000008
/* setParameter only. value 1: single-step mode on, and advance one picture;
 * any other value: leave single-step mode and play. */
#define PLAY_PRESTEP_COMM 0x1000000b
/* setParameter only. Drop every queued frame and wait for the next key frame;
 * value is ignored. */
#define PLAY_FINDIFRAME_COMM 0x1000000c
/* setParameter only: in single-step mode, shows the picture before the one
 * shown (see "Stepping backwards" above); value 1. Outside step mode nothing
 * happens. */
#define PLAY_BACKSTEP_COMM 0x1000000d
/* setParameter only. value 1: the picture callback of a channel without a
 * window runs on the channel's decode thread; any other value: on its show
 * thread (the default; "CallbackOnDecodeThread=true" in the [Param] section
 * of VidoraConfig.ini chooses value 1 at every open). Takes effect from the next picture and
 * may be changed while the channel plays: pictures stay in order and never
 * reach the callback from two threads at once (a switch waits for the
 * pictures already handed to the show thread). Ignored for a channel with a
 * window, whose pictures are drawn on the show thread.
 *
 * What changes for the caller with value 1:
 * - Thread: the callback (and a snapshot's start) runs on the decode thread,
 *   the thread that also calls the PLAY_FRAMEDATA_COMM callback, under the
 *   ordinary scheduling policy, not the show thread's batch policy.
 * - Cost: one thread hand-off per picture less (fewer context switches,
 *   less CPU per picture, a picture's latency lower by a wake-up).
 * - Pacing still applies: at 1x the decode thread waits out the spacing of
 *   the time stamps after the callback, as the show thread does; speed,
 *   pause, single step, refind and closeStream() end or re-compute that
 *   wait as before.
 * - A slow callback now holds up decoding itself, with no decoded picture
 *   in reserve: frames wait in the channel's queue (MaxFrameCount, 25 by
 *   default), and when it is full frames are dropped until the next key
 *   frame (VIDORA_EVENT_FRAMES_DROPPED), as with a slow show thread.
 * - closeStream() waits for a callback in progress to return, as before.
 * Returns 0. */
#define PLAY_DECODECALLBACK_COMM 0x1000000e

/* ---- Codes ---------------------------------------------------------------- */

/* initVideoDecode() codecs; any other value decodes H.264. */
#define VIDORA_CODEC_H264 0
#define VIDORA_CODEC_MPEG4 1
#define VIDORA_CODEC_MJPEG 2
#define VIDORA_CODEC_H265 3

/* Picture formats of PLAY_OUTFORMAT_COMM. */
#define VIDORA_FORMAT_YUV420 1 /* planar Y, U, V; rows without padding; w*h*3/2 bytes */
#define VIDORA_FORMAT_BGR32 2  /* B, G, R, unused; rows top-down; w*h*4 bytes */
#define VIDORA_FORMAT_BGR24 3  /* B, G, R; rows bottom-up (as in a BMP); w*h*3 bytes */

/* Data kinds passed as `type` to a VidoraYUVDataCallback. */
/* 16-bit signed little-endian PCM; width, height, pts are 0. Only from a sound
 * side that has no sound device, that is one opened for window 0 and not yet
 * moved to a channel by playStream() (playStream() gives the sound device to
 * the channel it plays), and only for 32 kHz stereo audio, delivered as
 * 16 kHz mono (the first channel of every second frame). G.711, the audio
 * that stream mode decodes, is 8 kHz mono: it is played on the sound device
 * of the channel that has sound and never reaches this callback. */
#define VIDORA_DATA_PCM 1
#define VIDORA_DATA_PICTURE 5 /* one decoded picture in the channel's output format */

/* Speed codes of setSpeed(). Any code not listed plays at 1x. */
#define VIDORA_SPEED_1_16 (-16)
#define VIDORA_SPEED_1_8 (-8)
#define VIDORA_SPEED_1_4 (-4)
#define VIDORA_SPEED_1_2 (-2)
#define VIDORA_SPEED_1 1
#define VIDORA_SPEED_2 2
#define VIDORA_SPEED_4 4
#define VIDORA_SPEED_8 8
#define VIDORA_SPEED_16 16
#define VIDORA_SPEED_FAST 255     /* as fast as decoding allows (256 does the same) */
#define VIDORA_SPEED_FASTER 1000  /* current speed x 2, at most 16x */
#define VIDORA_SPEED_SLOWER 1001  /* current speed / 2, at least 1/16x */

/* Containers of startSaveFile(). */
#define VIDORA_RECORD_MP4 0
#define VIDORA_RECORD_MPEGTS 1
#define VIDORA_RECORD_MATROSKA 2

/* Source modes of openStreamEx(). */
#define VIDORA_SOURCE_FRAMES 0 /* pushFrameData() with one video frame per call */
#define VIDORA_SOURCE_STREAM 1 /* pushStreamData() with MPEG-PS or MPEG-TS blocks */

/* Thread error code (errno) of startSaveFile() and pushFrameDataEx() on an
 * unknown handle. */
#define VIDORA_ERR_NO_CHANNEL 20301

/* Results of pushFrameDataEx(). */
#define VIDORA_PUSH_QUEUED 0               /* queued for decoding (and recorded) */
#define VIDORA_PUSH_DROPPED_FULL 1         /* the queue was full: dropped, and the
                                              channel now waits for a key frame */
#define VIDORA_PUSH_DROPPED_WAITING_KEY 2  /* dropped while the channel waits for a
                                              key frame */

/* Events of a VidoraEventCallback: `a`, `b` and `text` as listed (0 / null
 * where nothing is listed). */
#define VIDORA_EVENT_FIRST_PICTURE 1     /* the first picture since openStream() was shown; a, b: width, height */
#define VIDORA_EVENT_WAITING_KEY_FRAME 2 /* pictures stop until a key frame; a: VIDORA_WAIT_* reason */
#define VIDORA_EVENT_KEY_FRAME_FOUND 3   /* the wait is over; a: pts (ms) of the key frame */
#define VIDORA_EVENT_FRAMES_DROPPED 4    /* a: frames dropped, b: VIDORA_DROP_* reason; at most one
                                            event per reason every 250 ms, counting all drops since
                                            the last one */
#define VIDORA_EVENT_DECODE_ERROR 5      /* the decoder refused a frame; a: its error code (negative),
                                            b: errors since the last event (coalesced as drops) */
#define VIDORA_EVENT_SIZE_CHANGED 6      /* pictures have a new size; a, b: width, height */
#define VIDORA_EVENT_SNAPSHOT_WRITTEN 7  /* text: the path written */
#define VIDORA_EVENT_SNAPSHOT_FAILED 8   /* text: the path; a: errno. No file is left at the path */
#define VIDORA_EVENT_RECORD_STARTED 9    /* text: the path */
#define VIDORA_EVENT_RECORD_FAILED 10    /* a: errno, b: bytes in the file; the recording has ended
                                            and what the file holds plays (or no file is left) */
#define VIDORA_EVENT_RECORD_STOPPED 11   /* stopSaveFile() or close finished the file; a: frames,
                                            b: bytes */
#define VIDORA_EVENT_STREAM_NOT_RECOGNISED 12 /* stream mode: no program stream map or PAT/PMT and no
                                                 known video stream id; text says which */
#define VIDORA_EVENT_START_OF_CACHE 13   /* a back step found no cached picture before the one shown,
                                            which stays; text: "start of cache" */

/* Reasons of VIDORA_EVENT_WAITING_KEY_FRAME. */
#define VIDORA_WAIT_OPEN 0         /* a channel starts with a key frame */
#define VIDORA_WAIT_QUEUE_FULL 1   /* a frame was dropped */
#define VIDORA_WAIT_DECODE_ERROR 2 /* the decoder failed and was rebuilt, or the stream lost sync */
#define VIDORA_WAIT_REFIND 3       /* PLAY_FINDIFRAME_COMM */

/* Reasons of VIDORA_EVENT_FRAMES_DROPPED. */
#define VIDORA_DROP_QUEUE_FULL 1
#define VIDORA_DROP_WAITING_KEY 2

/* ---- Callbacks -------------------------------------------------------------- */

/* Decoded pictures and PCM blocks.
 *
 * type VIDORA_DATA_PICTURE: `data` holds `len` bytes of one picture of
 * width x height in the channel's output format; `pts` is its time stamp in
 * milliseconds. Called on the channel's show thread, in display order (on its
 * decode thread for a window-less channel with PLAY_DECODECALLBACK_COMM 1).
 * type VIDORA_DATA_PCM: `data` holds `len` bytes of PCM; width, height and
 * pts are 0. Called on the audio worker thread.
 *
 * `data` is valid only until the callback returns. */
typedef void(VIDORA_CALLBACK *VidoraYUVDataCallback)(int handle, uint8_t *data, int len,
                                                      int width, int height, int64_t pts,
                                                      int type, void *user);

/* Undecoded frames, while PLAY_FRAMEDATA_COMM is set. `payload` is one frame as
 * pushed; `info` is a 552-byte block whose first 32-bit word is 5 once any
 * frame has been decoded on the channel (0 before), the rest 0; infoLen is 552;
 * reserved is 0. Called on the channel's decode thread; both buffers are valid
 * only until the callback returns. */
typedef void(VIDORA_CALLBACK *VidoraFrameDataCallback)(int handle, const uint8_t *payload,
                                                        int payloadLen, void *info,
                                                        int infoLen, int reserved, void *user);

/* A snapshot was taken. Called on the snapshot thread after the file has
 * been written, or after writing failed: check that `path` exists (or use the
 * VIDORA_EVENT_SNAPSHOT_* events). `path` is valid only until the callback
 * returns. */
typedef void(VIDORA_CDECL *VidoraPictureCallback)(int handle, const char *path, void *user);

/* Something happened on a channel (VIDORA_EVENT_*; `a`, `b`, `text` as each
 * event says). Called on a library thread (one thread for all channels, in
 * the order the events happened on each channel), never on the caller's
 * thread, never while the library lock is held and never after closeStream()
 * of the channel has returned. `text` is valid only until the callback
 * returns. The callback may call any function of this interface except
 * closeStream() of its own channel; a slow callback delays the events of
 * every channel, not their playback. */
typedef void(VIDORA_CDECL *VidoraEventCallback)(int handle, int event, int64_t a, int64_t b,
                                                const char *text, void *user);

/* ---- Channels ----------------------------------------------------------------- */

/* Opens a channel in frame mode (fed by pushFrameData()).
 *
 * hwnd:  native window id to show pictures in, which also becomes the handle;
 *        or 0 for no window and a drawn handle. A window id that is already
 *        open closes that channel first and opens it afresh.
 * mode:  1 = every picture is scaled to 704 x 576; other values keep the
 *        decoded size.
 * pType: not used; pass 0.
 *
 * Also opens the sound side for the handle (see playStream()).
 * Returns the handle, or 0 when 64 channels are already open. */
VIDORA_API int VIDORA_CDECL openStream(int hwnd, int mode, int pType);

/* As openStream(), with the source mode: VIDORA_SOURCE_FRAMES behaves exactly
 * as openStream(); VIDORA_SOURCE_STREAM (any non-zero value) makes the channel
 * accept MPEG program stream or transport stream blocks through
 * pushStreamData(), demultiplex their video, and decode their G.711 audio for
 * the channel that has sound (see playStream()). */
VIDORA_API int VIDORA_CDECL openStreamEx(int hwnd, int mode, int pType, int mode2);

/* Chooses the video codec (VIDORA_CODEC_*) and opens the decoder; call again
 * after every open. Frames pushed before produce no pictures.
 * Returns 0, or -1 if the decoder cannot be opened or the handle is unknown. */
VIDORA_API int VIDORA_CDECL initVideoDecode(int handle, int codec);

/* Does nothing: audio decoders are chosen from the stream. Returns 0. */
VIDORA_API int VIDORA_CDECL initAudioDecode(void);

/* Plays (or resumes) the channel and gives it the sound: the one sound output
 * is moved to this channel, and the channel that had it before goes silent.
 * Also leaves single-step mode. Returns 0. */
VIDORA_API int VIDORA_CDECL playStream(int handle);

/* Pauses the channel's sound and marks it paused. Frames already pushed are
 * still decoded; a snapshot requested while paused is taken from the last
 * shown picture at once. Returns 0. */
VIDORA_API int VIDORA_CDECL pauseStream(int handle);

/* Closes the channel: stops and joins its threads and drops queued frames,
 * ends a recording. Blocks until the channel's threads have ended; never call
 * it from a callback of the same channel. The result carries no meaning. */
VIDORA_API int VIDORA_CDECL closeStream(int handle);

/* ---- Input -------------------------------------------------------------------- */

/* Pushes one already demultiplexed video frame (Annex B for H.264/H.265).
 * Frames go in decode order.
 *
 * pts: the frame's presentation time in 90 kHz ticks, as an RTP camera gives
 * it: with B-frames these stamps go back and forth in decode order. The 32
 * bits wrap after about 13 hours (6.6 hours counted as signed): a channel
 * plays on through the wrap with its pace and its recording's times rising.
 * A caller that stamps frames in decode order instead (each stamp later than
 * the one before) plays at the same pace.
 *
 * frameType: 0 for a key frame, any other value for a frame that depends on
 * others. The frame is copied; a full queue drops it and the channel then
 * waits for the next key frame. With B-frames the decoder holds a picture or
 * two back, so pictures start a few frames after the key frame and the last
 * ones of a stream stay in the decoder until more frames come.
 *
 * Each delivered picture (VIDORA_DATA_PICTURE) carries the presentation time
 * of the frame it was coded in, in milliseconds (continued through a wrap),
 * and the channel paces its pictures by these times: in display order they
 * rise. Stamps that never step back are taken as given in decode order: then
 * a picture carries the stamp of the frame whose decoding released it.
 * A picture that comes late (a late frame, a busy machine) is shown at once
 * and the pictures after it keep their times, so a live source's latency
 * does not grow with each hiccup; after lateness beyond NoSyncMax (500 ms by
 * default: a stall, a pause) the pace starts afresh from that frame's push. */
VIDORA_API void VIDORA_CDECL pushFrameData(int handle, const uint8_t *data, int len, int pts,
                                           int frameType);

/* As pushFrameData(), with a 64-bit pts (90 kHz ticks, no wrap), and says what
 * became of the frame: VIDORA_PUSH_QUEUED, VIDORA_PUSH_DROPPED_FULL or
 * VIDORA_PUSH_DROPPED_WAITING_KEY; or -1 with errno VIDORA_ERR_NO_CHANNEL for
 * an unknown (or closing) handle, EINVAL for a null frame or a negative
 * length. */
VIDORA_API int VIDORA_CDECL pushFrameDataEx(int handle, const uint8_t *data, int len, int64_t pts,
                                            int frameType);

/* Pushes one block of an MPEG program stream or transport stream to a channel
 * opened with openStreamEx(..., VIDORA_SOURCE_STREAM). Blocks may be cut
 * anywhere. Ignored by a channel in frame mode. */
VIDORA_API void VIDORA_CDECL pushStreamData(int handle, const uint8_t *data, int len);

/* Accept any arguments and do nothing; kept for callers of older versions. */
VIDORA_API void VIDORA_CDECL pushData(int handle, const uint8_t *data, int len);
VIDORA_API void VIDORA_CDECL pushAudioData(int handle, const uint8_t *data, int len);
VIDORA_API void VIDORA_CDECL pushVideoData(int handle, const uint8_t *data, int len);

/* ---- Control ------------------------------------------------------------------ */

/* Installs the data callback: type PLAY_YUVDATA_COMM (callback is a
 * VidoraYUVDataCallback) or PLAY_FRAMEDATA_COMM (a VidoraFrameDataCallback).
 * Other types are ignored. A null callback removes it. */
VIDORA_API void VIDORA_CDECL setCallback(int handle, int type, void *callback, void *user);

/* Installs the event callback of a channel (null removes it); see
 * VidoraEventCallback. Events that happened before are not repeated; a channel
 * without one behaves as before. closeStream() removes it. Returns 0, or -1
 * with errno VIDORA_ERR_NO_CHANNEL for an unknown handle. */
VIDORA_API int VIDORA_CDECL setEventCallback(int handle, VidoraEventCallback cb, void *user);

/* Sets a parameter (PLAY_*_COMM). value is pointer-sized because the callback
 * commands pass a function pointer in it. Returns 0. */
VIDORA_API int VIDORA_CDECL setParameter(int handle, int id, intptr_t value, void *user);

/* Sets the playback speed (VIDORA_SPEED_* codes); any speed other than 1x
 * shows its factor ("x2", "x1/2") in the picture and mutes the sound. Texts
 * and the smoothing filter apply to VIDORA_FORMAT_YUV420 pictures only; the
 * packed BGR formats carry the decoded picture as it is.
 * Returns 0. */
VIDORA_API int VIDORA_CDECL setSpeed(int handle, int speedCode);

/* Requests a snapshot of the next shown picture (of the last shown one while
 * paused) into `path`: a JPEG (quality 100) when the path contains ".jpg",
 * ".JPG" or ".jpeg", else a 24-bit BMP. A path of 200 characters or more
 * writes "pic.bmp" in the working folder instead. Ignored while a snapshot is
 * still being written. The file is written under a temporary name in the same
 * folder and renamed to `path` when complete: `path` never holds half a
 * picture, and a snapshot that cannot be written whole (a full disk) leaves
 * no file. The PLAY_PICCALLBACK_COMM callback tells when the snapshot is
 * done; VIDORA_EVENT_SNAPSHOT_WRITTEN / _FAILED tell how it went. Returns 0. */
VIDORA_API int VIDORA_CDECL picture(int handle, const char *path);

/* Starts recording every frame pushed from now on, undecoded, into `path`
 * (VIDORA_RECORD_* container). recordMode 2 opens the file but records
 * nothing. While recording, a further call only stores its recordMode.
 * Each frame keeps its presentation time; decode times rise (the stream's DTS
 * in stream mode, else derived from the frame order). MP4 is written
 * fragmented, a fragment per key frame, so a file cut short (full disk, kill,
 * power cut) plays up to its last fragment. A write error ends the recording
 * (VIDORA_EVENT_RECORD_FAILED with errno and the bytes kept): the file is cut
 * back to what plays, or removed when nothing does.
 * Returns 0 (also when already recording), or -1 with errno set:
 * VIDORA_ERR_NO_CHANNEL for an unknown handle, or the reason the file could
 * not be made. */
VIDORA_API int VIDORA_CDECL startSaveFile(int handle, const char *path, int convertType,
                                          int recordMode);

/* Ends the recording and finishes the file. */
VIDORA_API void VIDORA_CDECL stopSaveFile(int handle);

#ifdef __cplusplus
}
#endif

#endif /* VIDORA_H */
