// A channel's key-frame search: nothing is queued or shown from a stream
// until its pictures have a key frame to refer to. Two sides, each touched by
// one thread only:
//
// - intake side (caller's thread, under the manager lock): with the wait on
//   (setting PPPOEMode), video frames are dropped until a key frame comes;
//   a drop, a demultiplexer error or an oversized block re-arms the wait.
// - decode side (decode thread; reset before it starts): frames are skipped
//   until a key frame reaches a decoder. A decoder that reorders (B-frames)
//   gives no picture for the key frame itself, so from then on every frame is
//   decoded and the search ends with the first picture. A key frame that
//   reached no decoder (none made yet) ends nothing: the frames after it have
//   nothing to refer to.
//
// The gate only decides; the channel writes the log lines.
#pragma once

class CKeyFrameGate {
public:
    // -- intake side
    enum class Admit { Pass, KeyStart, Drop };
    // Arms the intake wait (on when waitForKey) and the decode-side search.
    void reset(bool waitForKey);
    bool waitsForKey() const { return m_waitForKey; }
    // Whether a frame may be queued. KeyStart: the key frame that ended the
    // wait (shown unpaced). Frames of non-video codec types always pass.
    Admit admit(int frameType, int codecType);
    // Video is broken from here on (a dropped frame, a demultiplexer that lost
    // sync, an oversized block): drop until the next key frame. False when the
    // wait is off and nothing changed.
    bool rearm();

    // -- decode side
    enum class Verdict { Decode, DecodeKey, Skip };
    // Whether the decode thread decodes this frame. DecodeKey: a key frame
    // while searching.
    Verdict beforeDecode(int frameType) const;
    // The frame went through decode; reachedDecoder is false when there was no
    // decoder to take it.
    void onDecoded(int frameType, bool reachedDecoder);
    // A picture came out of the decoder and was handed on; true when it ended
    // the search.
    bool onPicture();
    // Back to searching (refind, a decoder rebuilt after an error).
    void research() { m_search = Search::Searching; }
    bool searching() const { return m_search != Search::Done; }

    static bool isVideoCodec(int codecType) { return codecType == 0 || codecType == 4 || codecType == 5; }
    static bool isKeyFrame(int frameType) { return (frameType & 0xF) == 0; }

private:
    // -- intake side: caller's thread
    bool m_waitForKey = true;
    bool m_keySeen = false;

    // -- decode side: decode thread
    enum class Search { Searching, KeyFed, Done };
    Search m_search = Search::Searching;
};
