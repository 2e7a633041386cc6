// Basic: reference-counted heap byte buffer.
//
// Buffers exist only on the heap, made by the static factories below, and are
// shared through IReferable's count: the creator calls ref(), every further
// holder ref() as well, and whoever's deref() returns true deletes the buffer.
// A buffer has no lock of its own: its bytes may be read by many threads, but
// writers need the holders' own locking.
//
// Every factory returns null, never throws, when its (first) size is 0 or
// negative, when a size or pointer argument is unusable as described below, or
// when memory runs out.
#pragma once

#include "AtomicCount.h"
#include "BasicDefs.h"

namespace ZK_LIB {

class BASIC_API CAutoBuffer : public IReferable {
public:
    // Copy: `size` bytes copied from `data`, followed in storage by one zero
    // byte that is not counted in the size (so text stays terminated). With
    // null `data` the buffer has no storage: GetBuf() is null while
    // BufferSize() is `size`; never write through it.
    static CAutoBuffer* CreateBuffer(int size, const void* data);

    // copy == true: as CreateBuffer.
    // copy == false: adopt. A non-null `data` is taken over without copying and
    // freed by the destructor with delete[]; it must come from new[] of a
    // one-byte type (char, signed char or unsigned char) and hold `size` bytes.
    // With null `data`, `size` zero bytes are allocated (no extra zero byte).
    // On failure an adopted pointer stays the caller's.
    static CAutoBuffer* CreateBufferEx(int size, const void* data, bool copy);

    // Join: sizeA + sizeB bytes, B's sizeB bytes first, then A's sizeA bytes,
    // then one uncounted zero byte. With null `dataA` the buffer has no storage
    // (size still sizeA + sizeB) and `dataB` is not read. Otherwise `dataB`
    // may be null only when sizeB is 0; a negative sizeB, null dataB with
    // sizeB > 0 beside a non-null dataA, or a total beyond the int range gives
    // null.
    static CAutoBuffer* CreateBufferEx(int sizeA, int sizeB, const void* dataA, const void* dataB);

    // Frees the storage.
    ~CAutoBuffer() override;

    CAutoBuffer(const CAutoBuffer&) = delete;
    CAutoBuffer& operator=(const CAutoBuffer&) = delete;

    unsigned char* GetBuf() const { return m_pData; }
    unsigned int BufferSize() const { return m_nSize; }

private:
    CAutoBuffer();
    static CAutoBuffer* NewEmpty();

    unsigned char* m_pData;  // owned, from new[]; may be null
    unsigned int m_nSize;
};

}  // namespace ZK_LIB
