// A small tmpfs for tests of full disks: mounted when the test runs as root
// (skip otherwise), with a filler file that leaves a chosen number of bytes
// free. Unmounted when the object goes.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace teststreams {

class SmallDisk {
public:
    // `dir` is made if missing; sizeKiB is the tmpfs size.
    SmallDisk(const std::string& dir, int sizeKiB) : m_dir(dir)
    {
        if (::geteuid() != 0)
            return;
        ::mkdir(dir.c_str(), 0755);
        std::string opts = "size=" + std::to_string(sizeKiB) + "k";
        m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& dir() const { return m_dir; }

    long freeBytes() const
    {
        struct statvfs st {};
        if (::statvfs(m_dir.c_str(), &st) != 0)
            return -1;
        return static_cast<long>(st.f_bavail * st.f_frsize);
    }

    // Removes every file, then fills the disk until `leave` bytes are free
    // (rounded down to whole pages by tmpfs).
    bool leaveFree(long leave)
    {
        std::system(("rm -rf '" + m_dir + "'/* 2>/dev/null").c_str());
        std::string filler = m_dir + "/.filler";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        std::vector<char> page(4096, 'x');
        long want = freeBytes() - leave;
        long done = 0;
        while (done + 4096 <= want && ::write(fd, page.data(), page.size()) == 4096)
            done += 4096;
        ::close(fd);
        return freeBytes() <= leave + 4096;
    }

private:
    std::string m_dir;
    bool m_mounted = false;
};

} // namespace teststreams
