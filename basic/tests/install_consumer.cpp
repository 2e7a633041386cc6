// Built against an installed libBasic through pkg-config by check_install.cmake.
#include <Basic.h>

int main() {
    ZK_LIB::COSEvent ev;
    if (ZK_LIB::CreateEventExA(ev, 1, 1) != 0) return 1;
    if (ZK_LIB::WaitForSingleObjectEx(ev, 0) != ZK_LIB::WAIT_OBJECT_0_EX) return 2;
    ZK_LIB::CAutoBuffer* b = ZK_LIB::CAutoBuffer::CreateBuffer(3, "abc");
    if (!b || b->BufferSize() != 3) return 3;
    b->ref();
    if (b->deref()) delete b;
    return 0;
}
