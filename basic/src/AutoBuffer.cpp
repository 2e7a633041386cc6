/*
 * Builds sized byte buffers on the heap through factory functions that return null on a bad size
 * or a failed allocation. Each factory makes an empty object first, then sets its size and
 * storage, and deletes the object again if the storage cannot be had. The destructor frees the
 * storage with delete[], whichever way it was obtained.
 */
#include "AutoBuffer.h"

#include <climits>
#include <cstring>
#include <new>

namespace ZK_LIB {

namespace {

// n bytes plus the uncounted zero byte that keeps copied text terminated.
unsigned char* AllocTerminated(size_t n) {
    auto* p = new (std::nothrow) unsigned char[n + 1];
    if (p) p[n] = 0;
    return p;
}

}  // namespace

// The reference counter allocates too; its failure must not escape either.
CAutoBuffer* CAutoBuffer::NewEmpty() {
    try {
        return new CAutoBuffer;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CAutoBuffer::CAutoBuffer() : m_pData(nullptr), m_nSize(0) {}

CAutoBuffer::~CAutoBuffer() {
    delete[] m_pData;
    m_pData = nullptr;
    m_nSize = 0;
}

CAutoBuffer* CAutoBuffer::CreateBuffer(int size, const void* data) { return CreateBufferEx(size, data, true); }

CAutoBuffer* CAutoBuffer::CreateBufferEx(int size, const void* data, bool copy) {
    if (size <= 0) return nullptr;
    CAutoBuffer* buf = NewEmpty();
    if (!buf) return nullptr;
    buf->m_nSize = static_cast<unsigned int>(size);
    // With copy set and null data, the size is recorded but no storage is allocated, so m_pData
    // stays null.
    if (copy) {
        if (data) {
            buf->m_pData = AllocTerminated(static_cast<size_t>(size));
            if (!buf->m_pData) {
                delete buf;
                return nullptr;
            }
            std::memcpy(buf->m_pData, data, static_cast<size_t>(size));
        }
    } else if (data) {
        // The buffer takes over the caller's block, which must come from new unsigned char[]
        // because the destructor runs delete[] on it.
        buf->m_pData = static_cast<unsigned char*>(const_cast<void*>(data));
    } else {
        buf->m_pData = new (std::nothrow) unsigned char[static_cast<size_t>(size)]();
        if (!buf->m_pData) {
            delete buf;
            return nullptr;
        }
    }
    return buf;
}

CAutoBuffer* CAutoBuffer::CreateBufferEx(int sizeA, int sizeB, const void* dataA, const void* dataB) {
    if (sizeA <= 0 || sizeB < 0 || sizeB > INT_MAX - sizeA) return nullptr;
    // B is read only when there is storage to copy it into.
    if (dataA && sizeB > 0 && !dataB) return nullptr;
    CAutoBuffer* buf = NewEmpty();
    if (!buf) return nullptr;
    const size_t a = static_cast<size_t>(sizeA), b = static_cast<size_t>(sizeB);
    buf->m_nSize = static_cast<unsigned int>(a + b);
    if (dataA) {
        buf->m_pData = AllocTerminated(a + b);
        if (!buf->m_pData) {
            delete buf;
            return nullptr;
        }
        // B goes first and A follows: with sizeA 3 and sizeB 2, B fills bytes 0-1, A bytes 2-4,
        // and the uncounted zero sits at 5.
        if (b) std::memcpy(buf->m_pData, dataB, b);
        std::memcpy(buf->m_pData + b, dataA, a);
    }
    return buf;
}

}  // namespace ZK_LIB
