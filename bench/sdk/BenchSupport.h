// Starting tevra-devsim as a separate process (so the SDK's memory is
// measured alone) and small statistics helpers for the SDK benchmarks.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sdkbench {

inline long envInt(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The simulator to run: TEVRA_BENCH_DEVSIM names another build's (to set
// two builds side by side), else this build's.
inline std::string devsimPath()
{
    const char* v = std::getenv("TEVRA_BENCH_DEVSIM");
    return v && *v ? v : TEVRA_DEVSIM_PATH;
}

// CPU seconds (user + system) a process has used so far; 0 when unknown.
inline double processCpuSeconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')'); // the name may contain spaces
    unsigned long long ut = 0, st = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2)
        return 0;
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class CDevsimProcess {
public:
    // Starts the simulator and waits for its ready line; 0 port on failure.
    bool start(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive the benchmark
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            std::string exe = devsimPath();
            argv.push_back(exe.data());
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[512];
        bool ok = f && std::fgets(line, sizeof line, f);
        if (f)
            std::fclose(f);
        if (!ok)
            return false;
        const char* p = std::strstr(line, "discovery port ");
        m_port = p ? std::atoi(p + 15) : 0;
        return m_port > 0;
    }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~CDevsimProcess() { stop(); }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace sdkbench
