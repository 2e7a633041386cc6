// The library reads its settings from ./VidoraConfig.ini at every channel
// open. A benchmark that compares settings works in a scratch folder of its
// own, so that it neither reads nor overwrites a file the user keeps in the
// folder it was started from, and writes the settings of each side there
// before that side opens its channels.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace benchconfig {

// A fresh folder under /tmp, worked in while this lives (ok() says whether it
// could be made), then removed with the settings file. Load input files (by
// absolute path, or before) first.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix) : m_path(std::string("/tmp/") + prefix + "XXXXXX")
    {
        char cwd[4096];
        m_ok = getcwd(cwd, sizeof cwd) && mkdtemp(m_path.data()) && chdir(m_path.c_str()) == 0;
        if (m_ok)
            m_back = cwd;
    }
    ~ScratchFolder()
    {
        if (!m_ok)
            return;
        (void)std::remove("VidoraConfig.ini");
        if (chdir(m_back.c_str()) == 0)
            (void)rmdir(m_path.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    std::string m_back;
    bool m_ok = false;
};

// The [Param] lines the next channel opens read ("" = every default).
inline bool writeSettings(const std::string& paramLines)
{
    if (paramLines.empty())
        return std::remove("VidoraConfig.ini") == 0 || access("VidoraConfig.ini", F_OK) != 0;
    FILE* f = std::fopen("VidoraConfig.ini", "w");
    if (!f)
        return false;
    const bool ok = std::fprintf(f, "[Param]\n%s\n", paramLines.c_str()) > 0;
    return std::fclose(f) == 0 && ok;
}

} // namespace benchconfig
