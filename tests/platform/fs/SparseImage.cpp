/*
 * Both functions find the next data with lseek and share no state. The cut sizes its target first,
 * then has the kernel copy each stretch of data to its shifted place. The comparison reads both
 * files in chunks and narrows a differing chunk down to sectors.
 */
#include "SparseImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

bool CutSparse(const std::string& from, const std::string& to, uint64_t start, uint64_t length, uint64_t at)
{
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The full size is set before copying, since a hole at the end is never written and would
    // leave the file short.
    bool ok = in >= 0 && out >= 0 && ftruncate(out, static_cast<off_t>(at + length)) == 0;
    const off_t end = static_cast<off_t>(start + length);
    for (off_t pos = static_cast<off_t>(start); ok && pos < end;)
    {
        const off_t data = lseek(in, pos, SEEK_DATA);
        if (data < 0 || data >= end)
            break; // holes to the end
        off_t hole = lseek(in, data, SEEK_HOLE);
        hole = hole < 0 || hole > end ? end : hole;
        for (off_t copied = data; ok && copied < hole;)
        {
            // With start 1000 and at 512, source byte 1500 goes to 1012.
            loff_t src = copied, dst = copied - static_cast<off_t>(start) + static_cast<off_t>(at);
            const ssize_t n = copy_file_range(in, &src, out, &dst, static_cast<size_t>(hole - copied), 0);
            // Zero means the source ended early; without failing here the loop would never
            // advance.
            ok = n > 0;
            copied += n > 0 ? n : 0;
        }
        pos = hole;
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        ok = close(out) == 0 && ok;
    return ok;
}

std::set<uint64_t> SparseChangedSectors(const std::string& a, const std::string& b)
{
    std::set<uint64_t> changed;
    const int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    struct stat sa = {}, sb = {};
    if (fa < 0 || fb < 0 || fstat(fa, &sa) != 0 || fstat(fb, &sb) != 0 || sa.st_size != sb.st_size)
        changed.insert(UINT64_MAX);
    const off_t size = changed.empty() ? sa.st_size : 0, chunk = 1 << 20;
    std::vector<char> ba(chunk), bb(chunk);
    for (off_t at = 0; at < size;)
    {
        // The next chunk that holds data in either image.
        off_t da = lseek(fa, at, SEEK_DATA), db = lseek(fb, at, SEEK_DATA);
        // Data in one image over a hole in the other is still compared, the hole reading as zeros.
        const off_t next = std::min(da < 0 ? size : da, db < 0 ? size : db);
        if (next >= size)
            break;
        // Rounding down keeps sector numbers exact: data at 1,500,000 is read from 1,048,576.
        at = next - next % chunk;
        const size_t n = (size_t)std::min(chunk, size - at);
        if (pread(fa, ba.data(), n, at) != (ssize_t)n || pread(fb, bb.data(), n, at) != (ssize_t)n)
        {
            changed.insert(UINT64_MAX);
            break;
        }
        if (memcmp(ba.data(), bb.data(), n) != 0)
            for (size_t i = 0; i < n; i += 512)
                if (memcmp(&ba[i], &bb[i], 512) != 0)
                    changed.insert(((uint64_t)at + i) / 512);
        at += (off_t)n;
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return changed;
}
