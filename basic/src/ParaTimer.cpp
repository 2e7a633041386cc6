#include "ParaTimer.h"

#include "ParaTimerImp.h"

#include <mutex>
#include <new>

using ZK_LIB::CParaTimerImp;

namespace {
// Serialises creation and destruction of the instance with every call, so two
// first calls cannot make two instances and no call reaches a dying one.
std::mutex g_instanceLock;
CParaTimerImp* g_instance = nullptr;
}  // namespace

extern "C" int SetTimer_Para(int id, unsigned int intervalMs, ParaTimerCallback callback, void* parameter) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) {
        g_instance = new (std::nothrow) CParaTimerImp;
        if (!g_instance) return -1;
        g_instance->Start();
    }
    return g_instance->Add(id, intervalMs, callback, parameter);
}

extern "C" void KillTimer_Para(int id) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) return;
    if (g_instance->Remove(id) != 0) return;
    CParaTimerImp* dying = g_instance;
    g_instance = nullptr;
    if (dying->Stop()) delete dying;
}
