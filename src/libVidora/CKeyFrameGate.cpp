/*
 * Holds back video until a key frame arrives, in two separate stages. On intake, admit drops
 * frames until the first key frame and marks that one as KeyStart. Before decoding, beforeDecode
 * skips frames until a key frame has reached the decoder, and onPicture ends that search.
 */
#include "CKeyFrameGate.h"

void CKeyFrameGate::reset(bool waitForKey)
{
    m_waitForKey = waitForKey;
    m_keySeen = false;
    m_search = Search::Searching;
}

CKeyFrameGate::Admit CKeyFrameGate::admit(int frameType, int codecType)
{
    if (!m_waitForKey || !isVideoCodec(codecType))
        return Admit::Pass;
    if (m_keySeen)
        return Admit::Pass;
    if (!isKeyFrame(frameType))
        return Admit::Drop;
    m_keySeen = true;
    return Admit::KeyStart;
}

// Makes admit wait for a key frame again; the decode-side search is left as it is.
bool CKeyFrameGate::rearm()
{
    if (!m_waitForKey)
        return false;
    m_keySeen = false;
    return true;
}

CKeyFrameGate::Verdict CKeyFrameGate::beforeDecode(int frameType) const
{
    if (m_search == Search::Done)
        return Verdict::Decode;
    if (isKeyFrame(frameType))
        return Verdict::DecodeKey;
    return m_search == Search::KeyFed ? Verdict::Decode : Verdict::Skip;
}

void CKeyFrameGate::onDecoded(int frameType, bool reachedDecoder)
{
    if (m_search == Search::Searching && reachedDecoder && isKeyFrame(frameType))
        m_search = Search::KeyFed;
}

// True only for the first picture after a reset.
bool CKeyFrameGate::onPicture()
{
    if (m_search == Search::Done)
        return false;
    m_search = Search::Done;
    return true;
}
