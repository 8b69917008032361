// CTfs - the monitor's flash file system, kept in a host folder.
//
// Files live in three regions: the unprotected flash region, the protected
// region ("p" files) and the volatile RAM area ("v" files, never on disk).
// The two flash regions are written like flash: a new or replaced file takes
// fresh space after everything written before; the bytes of a deleted or
// replaced file stay dead until the next start (Open), which drops them and
// moves the live files down over the gap, keeping their order.  RAM space is
// free again as soon as its file is deleted or replaced.
//
// In memory every file is one block, its header followed by its data, so that
// the firmware can read a file in place behind the header pointer.  The blocks
// of each flash region lie one after another in that region's store, a mapping
// of its own beside the program's heap and no larger than the region can hold:
// a replaced or deleted flash file's block stays there, readable, until Close,
// as its bytes stay in flash until the next start.  A RAM file's block is its
// own; the latest deleted ones are kept a while, so a header that was just
// deleted still reads and a walk can go on from it.
//
// On the host a flash file is NAME.data with its header in NAME.head.  A new
// copy's data are written as NAME.data.SEQ (SEQ: its header's sequence
// number), then the header, then the data are renamed to NAME.data, so that
// a process killed at any point leaves the old file or the new one whole;
// Open finishes the last rename when the header names the waiting data.
#ifndef R7_PLATFORM_MONITOR_CTFS_H
#define R7_PLATFORM_MONITOR_CTFS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monlib.h"

class CTfs {
public:
    struct Limits {
        uint32_t flash = 0x00840000;
        uint32_t protectedFlash = 0x00740000;
        uint32_t ram = 3892508;
    };
    static const int kMaxVolatileFiles = 1000;
    // Deleted or replaced files whose records stay (the latest), and with
    // them a RAM file's block.
    static const size_t kKeptDeadFiles = 16;

    CTfs();
    ~CTfs();

    // Loads the folder (created when missing).  Returns false when it cannot
    // be created or read.  Problems with single files are reported on stderr
    // and leave those files out (their host files are kept untouched).
    bool Open(const std::string& folder, const Limits& limits);
    void Close();

    tfshdr* Stat(const char* name);
    tfshdr* Next(tfshdr* previous);
    // The new file's time stamp comes from the time hook (tfsctrl 11), asked
    // once the request is found valid.  Compressed ("c") data are measured
    // through the inflate hook before anything changes.
    int Add(const char* name, const char* info, const char* flags,
            const unsigned char* data, int size);
    int IpMod(const char* name, const unsigned char* data, int offset, int size);
    int Unlink(const char* name);
    // Whole-file read; returns the bytes placed in `buffer` or an error.
    int ReadWhole(const char* name, long mode, unsigned char* buffer);
    long Ctrl(int request, long arg1, long arg2);
    int Change(int client);

    // Time of a file as text through the time-text hook ("" without one).
    std::string TimeText(uint32_t seconds);

    // Figures for tests and the console.
    uint32_t UsedBytes(int region) const;
    uint32_t DeadBytes(int region) const;
    uint32_t FreeBytes(int region) const;

    enum { REGION_FLASH = 0, REGION_PROTECTED = 1, REGION_RAM = 2, REGION_COUNT = 3 };

    // Host file name of a flash file name (without the ".data"/".head" suffix).
    static std::string EncodeName(const std::string& name);
    static bool DecodeName(const std::string& encoded, std::string& name);
    // Flag letters to bits; false on an unknown letter.
    static bool ParseFlags(const char* letters, uint32_t& bits);

private:
    struct File;
    // A flash region's store: blocks placed one after another, each behind
    // a tag with its file's sequence number.
    struct Store {
        unsigned char* base = nullptr;
        size_t size = 0;
        size_t used = 0;
    };
    bool MapStores();
    void UnmapStores();
    size_t StoreBytes(uint32_t size) const;
    void Place(File& f);
    bool TaggedSeq(const tfshdr* hdr, uint64_t& seq) const;
    File* FindLive(const char* name);
    int IndexOf(const tfshdr* hdr) const;
    void Kill(File* f);
    bool PlaceInRam(uint32_t span, uint32_t& addr) const;
    bool WriteHead(const File& f);
    bool LoadOne(const std::string& encoded, std::vector<std::unique_ptr<File>>& out);
    int Expand(const unsigned char* src, uint32_t size, unsigned char* out, uint32_t outLimit, uint32_t* produced);
    uint32_t RegionBase(int region) const;
    uint32_t RegionCapacity(int region) const;
    void Changed();

    mutable std::mutex m_lock;
    std::string m_folder;
    Limits m_limits;
    bool m_open;
    std::vector<std::unique_ptr<File>> m_files;   // file order: creation order
    Store m_stores[REGION_RAM];                   // the two flash regions
    uint32_t m_used[REGION_COUNT];                // live + dead bytes
    uint32_t m_dead[REGION_COUNT];
    uint32_t m_headers[REGION_COUNT];             // headers written (live + dead)
    uint32_t m_sdHeaders;
    uint64_t m_nextSeq;
    uint32_t m_changeCount;
    uint32_t m_seenChange[8];
    bool m_seenValid[8];
    tfs_time_fn m_timeFn;
    tfs_timetext_fn m_timeTextFn;
    tfs_inflate_fn m_inflate;
    tfs_deflate_fn m_deflate;
};

#endif
