// Host files of the monitor's board-folder state (flash files, settings, clock).
#ifndef PLATFORM_MONITOR_HOSTFILE_H
#define PLATFORM_MONITOR_HOSTFILE_H

#include <cstddef>
#include <string>
#include <sys/types.h>

// Writes n bytes at offset of an open host file, retrying short writes.
bool WriteAll(int fd, const unsigned char* p, size_t n, off_t offset);

// Writes a whole host file through a temporary name, so a crash never leaves a
// half-written file under the real name.  False (and no temporary left) on failure.
bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t size);
bool WriteFileAtomic(const std::string& path, const std::string& text);

#endif
