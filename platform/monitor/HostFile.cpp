/*
 * Both whole-file writers end in the positional write loop, and the target path changes only by
 * the final rename.
 */
#include "HostFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool WriteAll(int fd, const unsigned char* p, size_t n, off_t offset)
{
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, offset);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // After 40 of 100 bytes, the next pass writes 60 at offset + 40.
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t size)
{
    // Same folder as the target, since rename cannot cross file systems.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, size, 0);
    // A delayed write error may surface only here, so it too blocks the rename.
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& text)
{
    return WriteFileAtomic(path, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
