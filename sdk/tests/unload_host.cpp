// A host that loads the SDK with dlopen, starts a search and unloads the
// library without TEVRASDK_Cleanup: the unload must stop and join the SDK's
// threads (none may run in unmapped code) and not wait out the search.
#include <TevraSdk.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <thread>

static int TEVRASDK_CALL onFound(const DeviceSearchRecord*, void*) { return 0; }

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: unload_host LIB.so\n", stderr);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "unload_host: %s\n", dlerror());
        return 2;
    }
    auto init = reinterpret_cast<int (*)()>(dlsym(lib, "TEVRASDK_Init"));
    auto search = reinterpret_cast<int (*)(TEVRASDK_SearchCallback, void*, int)>(dlsym(lib, "TEVRASDK_SearchDevices_V3"));
    if (!init || !search)
        return 2;
    init();
    search(&onFound, nullptr, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    dlclose(lib);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("unload_host: unloaded in %.3f s\n", took);
    return took < 2.0 ? 0 : 4; // the search was stopped, not waited out
}
