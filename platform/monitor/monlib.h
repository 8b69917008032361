// monlib.h - the boot monitor's entry-point table, as the firmware sees it.
//
// The resident boot monitor offers its services through one table of entry
// points.  The word at board address MON_ENTRY_WORD (0xFFFFFFF4) holds the
// board address of the monitor's entry; the firmware reads that word, hands it
// to its own `monConnect(entry, lock, unlock)`, and from then on calls the
// monitor through thin `mon_*` wrappers that take the lock before each call
// and give it back afterwards.
//
// Division of work:
//  - This header (platform side) declares the table (`struct monInterface`),
//    the records the calls exchange (`struct tfshdr`, `struct monCommand`),
//    the constants, `monEntry()` which turns the entry address into the table,
//    and the prototype of `monConnect`.
//  - The firmware defines `monConnect` and every `mon_*` wrapper (`mon_printf`,
//    `mon_tfsadd`, ...).  The wrappers keep the names of the table members
//    with a "mon_" prefix: `mon_tfsadd(...)` is
//    `lock(); r = table->tfsadd(...); unlock(); return r;`.
//    Calls made from interrupt handlers skip the lock.
//
// All calls are safe to make from the thread that holds the firmware's monitor
// lock while a registered command runs (`docommand` calls back into the
// firmware, which prints through `mon_printf` again).
#ifndef R7_PLATFORM_MONITOR_MONLIB_H
#define R7_PLATFORM_MONITOR_MONLIB_H

#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Board address of the word that holds the monitor's entry address.
#define MON_ENTRY_WORD 0xFFFFFFF4u
// Board address of the monitor's entry (the value of that word).
#define MON_ENTRY_ADDRESS 0xFFF80000u

// ---------------------------------------------------------------------------
// Flash file system (TFS)

#define TFSNAMESIZE 63   // longest file name (characters, terminator extra)
#define TFSINFOSIZE 31   // longest info text

// Header flag bits (letters as given to tfsadd in brackets).
#define TFS_BRUN      0x00000002u  // "b" run at boot
#define TFS_SCRIPT    0x00000004u  // "e" monitor script
#define TFS_EXEC      0x00000010u  // "E" executable image
#define TFS_CPRS      0x00000040u  // "c" data stored as one zlib stream
#define TFS_IPMOD     0x00000100u  // "i" in-place modifiable
#define TFS_VOLATILE  0x00008000u  // "v" held in RAM, lost at a restart
#define TFS_SDFILE    0x00200000u  // name on the "//SD/" device
#define TFS_PROTECTED 0x00400000u  // "p" kept in the protected flash region

// Board address ranges of the stored files.
#define TFS_STD_BASE  0xFF000000u  // unprotected files, upwards
#define TFS_PROT_BASE 0xFF840000u  // protected ("p") files, upwards
#define TFS_RAM_BASE  0x03000000u  // volatile ("v") files, upwards

// Time stamp of a file whose time is unknown.
#define TFS_TIME_UNKNOWN 0xFFFFFFFFu

// tfsopen mode: copy the whole file (expanded when compressed) into the buffer.
#define TFS_WHOLEFILE 0x00200000L

// tfsctrl requests.
#define TFS_MEMUSE     2   // bytes held by live files (headers and data), flash
#define TFS_MEMDEAD    3   // flash bytes held by deleted files until the next
                           // restart (RAM of volatile files is free at once)
#define TFS_MEMAVAIL  10   // free bytes of the unprotected flash region
#define TFS_TIMEFUNCS 11   // arg1: long (*)(void); arg2: char *(*)(long, char *, int)
#define TFS_DEVFILES  20   // arg1: device text ("//SF/", "//PF/", "//RAM/", "//SD/"):
                           //       file headers (live and deleted) written there
#define TFS_RAMAVAIL  21   // free bytes of the volatile (RAM) area
#define TFS_CPRSFUNCS 23   // arg1: inflate hook; arg2: deflate hook (see below)

// Results (0 is success; negative values are errors).
#define TFS_OKAY            0
#define TFSERR_NOFILE      -1   // no such file
#define TFSERR_NOSLOT      -2   // too many files (volatile area: 1000 at most)
#define TFSERR_BADARG      -4   // bad argument (null name, negative size, ...)
#define TFSERR_FLASHFULL   -6   // not enough room in the region
#define TFSERR_NAMETOOBIG  -7   // name or info text too long
#define TFSERR_BADFLAG     -8   // unknown flag letter or bad combination
#define TFSERR_WRITEMAX    -9   // an in-place write would run past the file's end
#define TFSERR_NOTIPMOD   -10   // the file is not in-place modifiable
#define TFSERR_NOHOOK     -11   // a compressed file but no inflate hook
#define TFSERR_BADCPRS    -12   // compressed data did not expand
#define TFSERR_HOSTIO     -13   // the flash folder could not be written

// The header of one flash file.  The file's data follow the header in memory:
// data = (unsigned char *)hdr + hdr->hdrsize.  The data are current until the
// file is replaced or deleted (in-place writes show at once).  A flash file's
// header and data stay readable after that until the next start, as dead
// flash; a volatile file's only a while.  A walk with tfsnext may delete the
// file it stands on and go on from it.
struct tfshdr {
    uint16_t hdrsize;    // bytes from the header's start to the data
    uint16_t hdrvrsn;    // header layout version (1)
    uint32_t filsize;    // bytes stored (the compressed length for TFS_CPRS)
    uint32_t flags;      // TFS_* flag bits
    uint32_t modtime;    // seconds since 1970, GMT; TFS_TIME_UNKNOWN when none
    uint32_t addr;       // board address of the file in flash or RAM
    uint32_t rawsize;    // uncompressed length (equals filsize unless TFS_CPRS)
    char name[TFSNAMESIZE + 1];
    char info[TFSINFOSIZE + 1];
};

// Compression hooks lent by the firmware (tfsctrl 23).  Each call works on
// one persistent zlib stream and returns the bytes it produced; a stream
// starts when the hook's running output total is 0.  The monitor never passes
// more input per call than keeps the output within its scratch area.
typedef unsigned long (*tfs_inflate_fn)(unsigned char *src, unsigned long len,
                                        unsigned char *dst);
typedef unsigned long (*tfs_deflate_fn)(unsigned char *src, unsigned long len,
                                        unsigned char *dst, int final);
// Time hooks (tfsctrl 11): the time of a new file, and its text form.
typedef long (*tfs_time_fn)(void);
typedef char *(*tfs_timetext_fn)(long seconds, char *buffer, int length);

// ---------------------------------------------------------------------------
// Console commands

// One registered command; a table ends with a record whose name is null.
struct monCommand {
    const char *name;                      // command word
    int (*func)(int argc, char *argv[]);   // argv[0] is the command word
    const char **helptxt;                  // description, usage, more lines, null
    unsigned long flags;
};

// Results of a command and of docommand.
#define CMD_SUCCESS         0
#define CMD_FAILURE        -1
#define CMD_PARAM_ERROR    -2
#define CMD_NOT_FOUND      -3
#define CMD_LINE_ERROR     -4

// com operations.
#define MON_COM_OUTPUT_HOOK 300   // arg1: int (*)(int c) receiving all output, or null

// ---------------------------------------------------------------------------
// CAN

// caninit(mode, bitrate code, receive queue depth): mode 1 runs the
// controller, 0 stops it (queued frames are dropped).  The queue keeps at most
// that many received frames (1..1000); a frame arriving at a full queue is lost.

// ---------------------------------------------------------------------------
// The entry-point table.  Every member is set.

struct monInterface {
    // console
    int (*printf)(const char *format, ...);
    int (*vprintf)(const char *format, va_list args);
    int (*putchar)(int c);
    int (*getchar)(void);          // waits for a character (outside a kernel
                                   // thread: -1 when none waits)
    int (*gotachar)(void);         // non-zero when a character is waiting
    int (*com)(int operation, void *arg1, void *arg2, void *arg3);
    // Line set-up of serial port 0 or 1 (UART0, UART1).  Option word: bits
    // 0-3 stop bits (2: two, otherwise one), bits 4-7 parity (1 odd, 3 even,
    // otherwise none), bit 8 (0x100) interrupt-driven: the UART's
    // received-data interrupt and its interrupt-controller source are
    // enabled.  0 on success, -1 for a rate or word size it cannot set.
    int (*cominit)(int port, long baud, int databits, unsigned long options);
    int (*addcommand)(const struct monCommand *table);
    int (*docommand)(const char *line, int verbose);

    // settings
    char *(*getenv)(const char *name);      // text or null; valid until changed
    int (*setenv)(const char *name, const char *value);   // null value removes

    // flash file system
    struct tfshdr *(*tfsstat)(const char *name);
    struct tfshdr *(*tfsnext)(struct tfshdr *previous);   // null: first file
    // Flag letters as above.  An add over an existing name replaces the file.
    // "i" with null data makes a file of `size` erased bytes (0xFF).  "c":
    // the data are one zlib stream, kept as they are; the header records
    // the expanded length.  The time stamp comes from the time hook.
    int (*tfsadd)(const char *name, const char *info, const char *flags,
                  const unsigned char *data, int size);
    // In-place write into an "i" file; TFSERR_WRITEMAX past the file's end.
    int (*tfsipmod)(const char *name, const unsigned char *data, int offset, int size);
    int (*tfsunlink)(const char *name);
    // mode TFS_WHOLEFILE: the whole file into `buffer`, which holds rawsize
    // bytes; returns the bytes placed or an error.
    int (*tfsopen)(const char *name, long mode, unsigned char *buffer);
    long (*tfsctrl)(int request, long arg1, long arg2);
    // Non-zero when the file system changed since this client's last call
    // (clients 0..7; the first call of a client answers 1).
    int (*tfschange)(int client);

    // watchdog, restart
    int (*watchdog)(void);
    int (*watchdog2)(void);            // interrupt-safe feed
    int (*enawatchdog)(int on);        // 0 off, other values on; returns old state
    void (*restart)(int how);          // does not return
    void (*appexit)(int status);       // does not return

    // clock and board
    int (*gettime)(struct tm *t);      // local standard time of the board clock
    int (*settime)(struct tm *t);
    int (*enads)(int on);              // daylight-saving rule of the board clock
    int (*address)(void);              // address switch, low 8 bits
    int (*gettemp)(void);              // board temperature, degrees Celsius
    char *(*version)(void);            // "Mon DD YYYY ..." build date first
    char *(*qorversion)(void);         // "Version x.yy": boot loader version
    unsigned long (*getdcr)(int dcr);
    void (*setdcr)(int dcr, unsigned long value);
    int (*pioset)(int port, int bit);
    int (*pioclr)(int port, int bit);
    unsigned short (*readnwriteCS3)(int read, unsigned short value);
    unsigned short *(*getCS3ptr)(void);
    int (*progepld)(const char *filename);  // non-zero when the logic was programmed

    // CAN
    int (*caninit)(int mode, int bitrate, int queue);
    int (*cantx)(unsigned long identifier, int flag, int length, const unsigned char *data);
    int (*canrx)(unsigned long *identifier, unsigned char *flag, unsigned char *length,
                 unsigned char *data);     // 1 when a frame was taken, else 0
};

// The table of the monitor whose entry lies at `entry` (the word read from
// MON_ENTRY_WORD), or null when no monitor answers there.
const struct monInterface *monEntry(uint32_t entry);

// Defined by the firmware: connect to the monitor at `entry` and keep the
// lock and unlock callbacks for the mon_* wrappers.  Returns 0 on success,
// -1 when no monitor answers at `entry`.
int monConnect(uint32_t entry, void (*lock)(void), void (*unlock)(void));

#ifdef __cplusplus
}
#endif

#endif
