/*
 * Allocates a frame node and its byte array as a pair without throwing, giving back the node if
 * the array fails, and frees both together.
 */
#include "FrameBuffer.h"

#include <new>

FrameBuffer* allocFrameBuffer(int size, bool* nodeFailed)
{
    auto* buf = new (std::nothrow) FrameBuffer();
    if (!buf) {
        *nodeFailed = true;
        return nullptr;
    }
    *nodeFailed = false;
    buf->data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!buf->data) {
        delete buf;
        return nullptr;
    }
    buf->capacity = size;
    return buf;
}

void freeFrameBuffer(FrameBuffer* buf)
{
    if (!buf)
        return;
    delete[] buf->data;
    delete buf;
}
