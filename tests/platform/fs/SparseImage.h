// Card images as sparse files: a piece of one as a file of its own (a
// partition cut out for fsck.fat, which takes no offset; a volume put behind
// a partition table), the source's holes left holes; the sectors in which
// two differ.  A card image is hundreds of megabytes to gigabytes, nearly
// all of them holes: reading them through (dd, cat, cmp) cost seconds of
// system time for each gigabyte.  Only the images' data is read.
#ifndef TESTS_PLATFORM_FS_SPARSEIMAGE_H
#define TESTS_PLATFORM_FS_SPARSEIMAGE_H

#include <cstdint>
#include <set>
#include <string>

// `length` bytes of the file `from` from `start` on as the file `to`, from
// its byte `at` on (zeros before them).  False when a read, a write or the
// size failed.
bool CutSparse(const std::string& from, const std::string& to, uint64_t start, uint64_t length,
               uint64_t at = 0);

// The sectors in which two images differ; {UINT64_MAX} too when their sizes
// differ or one cannot be read.  Where both have a hole nothing is read.
std::set<uint64_t> SparseChangedSectors(const std::string& a, const std::string& b);

#endif
