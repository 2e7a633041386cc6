// A per-process scratch file for targets that must go through a real file.
// Memory-backed where the machine has it: a disk file per input would make
// the file system, not the code under test, the cost of every run.
#pragma once
#include <string>
#include <unistd.h>

inline std::string fuzzTempPath(const char* name)
{
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/" + name + "." + std::to_string(getpid());
}
