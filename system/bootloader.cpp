// Boot-loader provisioning and the monitor's compression hooks.
#include "system/bootloader.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "system/buffs.h"

// Replaces an old boot loader with the one embedded in the firmware; on other paths it moves the
// firmware image and CONFIG.XML into protected flash. program_bootloader chooses by the date in
// the monitor's version text. On the old path, files must first leave the protected region, and
// none may still lie there unprotected, before the new loader is stored. File copies and the
// inflated loader pass through shared buffer 1. Compress and Decompress each keep a zlib stream
// between the monitor's calls, and gdwCmprSize holds the total output of the last stream that
// either one finished without error.
uint32_t gdwCmprSize = 0;

namespace {

const char* const kFirmwareImages[] = {"KT7390142.EXE", "KT4806215.EXE"};
const int kMaxWalk = 1001;
const uint32_t kProtectedStart = 0xFF840000u;
const uint32_t kUart0Scratch = 0xEF600307u;

// Flag letters of a re-created file: "b", "E" and "p" as its bits had them
// (the protection letter only when asked for).
void flag_letters(uint32_t flags, bool withProtection, char* out)
{
    // Room for three letters and the terminator is needed. Flag bits other than these three are
    // dropped: a file with all three bits set gives "bE" when protection is not asked for.
    char* p = out;
    if (flags & TFS_BRUN)
        *p++ = 'b';
    if (flags & TFS_EXEC)
        *p++ = 'E';
    if (withProtection && (flags & TFS_PROTECTED))
        *p++ = 'p';
    *p = '\0';
}

// Copies a flash file into buffer 1 and adds it again under its name with
// the given flags.  The add replaces the old file only when it succeeds, so a
// failed move never loses the file.  The monitor's result, or TFSERR_NOFILE.
int recreate(const char* name, const char* flags)
{
    tfshdr* header = mon_tfsstat(name);
    if (header == nullptr)
        return TFSERR_NOFILE;
    unsigned char* buffer = GetBuffer1();
    if (buffer == nullptr)
        return TFSERR_BADARG;
    int size = 0;
    int result = TFSERR_BADARG;
    // A file larger than the buffer is refused before it is read, and the result stays
    // TFSERR_BADARG. From here on, every path must reach PutBuffer1.
    if (header->rawsize <= BUFFER1_SIZE) {
        size = mon_tfsopen(name, TFS_WHOLEFILE, buffer);
        if (size >= 0) {
            result = mon_tfsadd(name, nullptr, flags, buffer, size);
        } else {
            result = size;
        }
    }
    PutBuffer1();
    return result;
}

// Inflates the embedded boot loader into buffer 1 and stores it.
int store_bootloader()
{
    unsigned char* buffer = GetBuffer1();
    if (buffer == nullptr)
        return TFSERR_BADARG;
    // uncompress takes the buffer's capacity in length and leaves the inflated size there. If
    // inflation fails, nothing is written to flash.
    uLongf length = BUFFER1_SIZE;
    int result = TFSERR_BADCPRS;
    if (uncompress(buffer, &length, KX60418, KX60418_SIZE) == Z_OK)
        result = mon_tfsadd("KX60418.BIN", nullptr, "", buffer, static_cast<int>(length));
    PutBuffer1();
    return result;
}

// Moves one file into the protected region when it is not there yet.
void protect(const char* name, const char* flags)
{
    // An already protected file is left alone, so repeated starts do not rewrite it. The given
    // letters replace the old flags rather than adding to them.
    tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || (header->flags & TFS_PROTECTED))
        return;
    mon_printf("Moving %s to protected drive...\n\r", name);
    recreate(name, flags);
}

}  // namespace

// Turns a version text starting "Mmm dd yyyy" into a number for comparison; with 31-day months and
// 365-day years it is no calendar day count. "Feb  3 2000" gives 730000 + 31 + 3 - 730000 = 34. A
// null or too short text gives -1.
long bootloader_day_number(const char* version)
{
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (version == nullptr || strlen(version) < 11)
        return -1;
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (strncmp(version, kMonths + 3 * m, 3) == 0)
            month = m + 1;
    }
    auto digit = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : 0; };
    // A one-digit day is padded with a space, so its digit sits at index 5.
    long day = version[4] == ' ' ? digit(version[5]) : digit(version[4]) * 10 + digit(version[5]);
    long year = 0;
    for (int i = 7; i <= 10; ++i)
        year = year * 10 + digit(version[i]);
    return year * 365 + (month - 1) * 31 + day - 730000;
}

int program_bootloader()
{
    const long day = bootloader_day_number(mon_version());
    // An unreadable version (-1) fails the first test and is handled like a new loader, so the
    // loader is not replaced on a guess.
    if (day >= 0 && day < 5066) {
        mon_printf("Running Old bootloader!!\n");
        mon_tfsctrl(TFS_CPRSFUNCS, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
        if (move_files_to_nonprotectedflash()) {
            verify_file_locations();
            mon_printf("Uncompressing new bootloader...\n\r");
            int status = store_bootloader();
            if (status == TFS_OKAY) {
                mon_printf("Rebooting to finish update...\n\r");
                // Only this return asks for a restart; the function does not restart by itself
                // here.
                return 1;
            }
            mon_printf("Failed to update bootloader! status=%d\n\r", status);
            return 0;
        }
        mon_printf("Failed to move one or more files from the protected drive! Making room...\n\r");
        // This restarts the controller if it deleted a file. If it deleted none, control goes on
        // to the protect calls below.
        erase_standard_drive();
    } else {
        mon_printf("Running new bootloader\n\r");
    }
    // The second name is used without checking that it exists, since protect ignores a missing
    // file.
    const char* image = mon_tfsstat(kFirmwareImages[0]) ? kFirmwareImages[0] : kFirmwareImages[1];
    protect(image, "bEp");
    protect("CONFIG.XML", "p");
    return 0;
}

// One failure does not stop the walk, but it makes the result 0. With no protected files the
// result is 1.
int move_files_to_nonprotectedflash()
{
    int result = 1;
    mon_printf("PR Check...\n\r");
    tfshdr* header = nullptr;
    for (int n = 0; n < kMaxWalk && (header = mon_tfsnext(header)) != nullptr; ++n) {
        if (!(header->flags & TFS_PROTECTED))
            continue;
        // The name is copied out first because the header belongs to the entry that recreate is
        // about to replace.
        char name[TFSNAMESIZE + 1];
        snprintf(name, sizeof name, "%s", header->name);
        mon_printf("%s is in protected memory. Moving...\n\r", name);
        char flags[4];
        flag_letters(header->flags, false, flags);
        int status = recreate(name, flags);
        if (status == TFS_OKAY) {
            mon_printf("Successfully moved the file\n\r");
        } else {
            mon_printf("Failed to move file!! status=%d\n\r", status);
            result = 0;
        }
    }
    mon_printf("PR Check Complete\n\r");
    return result;
}

void verify_file_locations()
{
    tfshdr* header = nullptr;
    for (int n = 0; n < kMaxWalk && (header = mon_tfsnext(header)) != nullptr; ++n) {
        if (header->flags & TFS_PROTECTED)
            continue;
        // The 64-bit sum cannot wrap near the top of the address space. A file that ends exactly
        // on the boundary counts as inside: 16 bytes starting 16 below it give end ==
        // kProtectedStart.
        const uint64_t end = uint64_t(header->addr) + header->filsize;
        if (header->addr >= kProtectedStart || end >= kProtectedStart) {
            mon_printf("Unprotected files in protected drive space! Removing...\n\r");
            erase_standard_drive();
            return;
        }
    }
}

void erase_standard_drive()
{
    // Both image names are listed, so whichever firmware image is installed survives.
    static const char* const kKept[] = {"KT7390142.EXE", "KT4806215.EXE", "CONFIG.XML", "KX15862.RBF"};
    mon_printf("Erasing standard drive...\n\r");
    bool deleted = false;
    tfshdr* header = nullptr;
    for (int n = 0; n < kMaxWalk && (header = mon_tfsnext(header)) != nullptr; ++n) {
        if (header->flags & TFS_PROTECTED)
            continue;
        bool kept = false;
        for (const char* k : kKept)
            kept = kept || strcmp(header->name, k) == 0;
        if (kept)
            continue;
        char name[TFSNAMESIZE + 1];
        snprintf(name, sizeof name, "%s", header->name);
        int status = mon_tfsunlink(name);
        if (status == TFS_OKAY) {
            mon_printf("Deleted %s\n\r", name);
            deleted = true;
        } else {
            mon_printf("Unable to delete %s status=%d\n\r", name, status);
        }
    }
    // Restarting only after a deletion keeps a start that finds nothing to delete from restarting
    // again and again.
    if (deleted) {
        mon_printf("Rebooting to defrag...\n\r");
        // Sets bit 0 and keeps the register's other bits; this must come before the restart.
        reg_write8(kUart0Scratch, static_cast<uint8_t>(reg_read8(kUart0Scratch) | 0x01));
        mon_restart(0);
    }
}

// ---- compression hooks: one persistent stream each -------------------------

namespace {
// A stream starts with the first call after the previous one ended (or
// failed: a failed stream is ended so that the next call starts afresh).
z_stream g_deflate;
bool g_deflateActive = false;
z_stream g_inflate;
bool g_inflateActive = false;
// The hooks are not told how large the destination is, so zlib gets this as its output space and
// the caller must supply enough room.
const uInt kUnbounded = 0x7FFFFFFFu;
}  // namespace

unsigned long Compress(unsigned char* source, unsigned long length, unsigned char* destination, int final)
{
    if (!g_deflateActive) {
        memset(&g_deflate, 0, sizeof g_deflate);
        int status = deflateInit(&g_deflate, 1);
        if (status != Z_OK) {
            mon_printf("C error = %d\n\r", status);
            return 0;
        }
        g_deflateActive = true;
    }
    g_deflate.next_in = source;
    g_deflate.avail_in = static_cast<uInt>(length);
    g_deflate.next_out = destination;
    g_deflate.avail_out = kUnbounded;
    // Without final, zlib may hold data back, so a return of 0 bytes can be normal.
    int status = deflate(&g_deflate, final ? Z_FINISH : Z_NO_FLUSH);
    const bool failed = status != Z_OK && status != Z_STREAM_END;
    if (failed)
        mon_printf("CD error = %d\n\r", status);
    const unsigned long produced = kUnbounded - g_deflate.avail_out;
    if (status == Z_STREAM_END || failed) {
        if (!failed)
            gdwCmprSize = static_cast<uint32_t>(g_deflate.total_out);
        // deflateEnd also reports an error when a stream is dropped unfinished, so its status is
        // printed only for a stream that ended well.
        status = deflateEnd(&g_deflate);
        if (status != Z_OK && !failed)
            mon_printf("CDE error = %d\n\r", status);
        g_deflateActive = false;
    }
    return produced;
}

unsigned long Decompress(unsigned char* source, unsigned long length, unsigned char* destination)
{
    // With no input, inflate would report a buffer error, which below counts as a failure and
    // would end a stream still in progress.
    if (length == 0)
        return 0;
    if (!g_inflateActive) {
        memset(&g_inflate, 0, sizeof g_inflate);
        int status = inflateInit(&g_inflate);
        if (status != Z_OK) {
            mon_printf("D error = %d\n\r", status);
            return 0;
        }
        g_inflateActive = true;
    }
    g_inflate.next_in = source;
    g_inflate.avail_in = static_cast<uInt>(length);
    g_inflate.next_out = destination;
    g_inflate.avail_out = kUnbounded;
    int status = inflate(&g_inflate, Z_NO_FLUSH);
    const bool failed = status != Z_OK && status != Z_STREAM_END;
    if (failed)
        mon_printf("DI error = %d\n\r", status);
    // Bytes written by this call alone: 0x7FFFFF9B left of 0x7FFFFFFF means 100. After an error it
    // still counts what was written before it, so the return value does not signal failure.
    const unsigned long produced = kUnbounded - g_inflate.avail_out;
    if (status == Z_STREAM_END || failed) {
        if (!failed)
            gdwCmprSize = static_cast<uint32_t>(g_inflate.total_out);
        status = inflateEnd(&g_inflate);
        if (status != Z_OK && !failed)
            mon_printf("CDE error = %d\n\r", status);
        g_inflateActive = false;
    }
    return produced;
}
