// FAT file system services of the platform layer: media, files, directories
// and per-thread local paths on a FAT12, FAT16 or FAT32 volume with long
// names, reached through a media driver of the request interface below.
//
// Every service runs under the media's own kernel mutex.  Results are the
// status codes listed here (FX_SUCCESS is 0).
#ifndef PLATFORM_FS_FX_API_H
#define PLATFORM_FS_FX_API_H

#include "tx_api.h"

// ---------------------------------------------------------------- statuses
#define FX_SUCCESS            0x00
#define FX_BOOT_ERROR         0x01
#define FX_MEDIA_INVALID      0x02  // the boot sector is not a FAT boot sector
#define FX_FAT_READ_ERROR     0x03
#define FX_NOT_FOUND          0x04
#define FX_NOT_A_FILE         0x05
#define FX_ACCESS_ERROR       0x06  // in use, read-only, or opened the wrong way
#define FX_NOT_OPEN           0x07
#define FX_FILE_CORRUPT       0x08  // a FAT chain, directory or boot value is inconsistent
#define FX_END_OF_FILE        0x09
#define FX_NO_MORE_SPACE      0x0A
#define FX_ALREADY_CREATED    0x0B
#define FX_INVALID_NAME       0x0C
#define FX_INVALID_PATH       0x0D
#define FX_NOT_DIRECTORY      0x0E
#define FX_NO_MORE_ENTRIES    0x0F
#define FX_DIR_NOT_EMPTY      0x10
#define FX_MEDIA_NOT_OPEN     0x11
#define FX_INVALID_YEAR       0x12
#define FX_INVALID_MONTH      0x13
#define FX_INVALID_DAY        0x14
#define FX_INVALID_HOUR       0x15
#define FX_INVALID_MINUTE     0x16
#define FX_INVALID_SECOND     0x17
#define FX_PTR_ERROR          0x18
#define FX_INVALID_ATTR       0x19
#define FX_CALLER_ERROR       0x20
#define FX_BUFFER_ERROR       0x21
#define FX_NOT_IMPLEMENTED    0x22
#define FX_WRITE_PROTECT      0x23
#define FX_INVALID_OPTION     0x24
#define FX_SECTOR_INVALID     0x89
#define FX_IO_ERROR           0x90
#define FX_NOT_ENOUGH_MEMORY  0x91

// ---------------------------------------------------------- driver requests
// The layer fills fx_media_driver_request and the fields the request needs,
// sets fx_media_driver_status to FX_IO_ERROR and calls the driver entry; the
// driver writes FX_SUCCESS (or an error) back into fx_media_driver_status.
#define FX_DRIVER_READ            0  // logical sector, sectors, buffer
#define FX_DRIVER_WRITE           1  // logical sector, sectors, buffer
#define FX_DRIVER_FLUSH           2
#define FX_DRIVER_ABORT           3
#define FX_DRIVER_INIT            4  // may set write protect / free sector update
#define FX_DRIVER_BOOT_READ       5  // the partition boot sector into buffer
#define FX_DRIVER_RELEASE_SECTORS 6  // logical sector, sectors no longer in use
#define FX_DRIVER_BOOT_WRITE      7  // the partition boot sector from buffer
#define FX_DRIVER_UNINIT          8

// What a read or write request carries (fx_media_driver_sector_type).
#define FX_UNKNOWN_SECTOR    0
#define FX_BOOT_SECTOR       1
#define FX_FAT_SECTOR        2
#define FX_DIRECTORY_SECTOR  3
#define FX_DATA_SECTOR       4

// ------------------------------------------------------------- open options
#define FX_OPEN_FOR_READ        0
#define FX_OPEN_FOR_WRITE       1
#define FX_OPEN_FOR_READ_FAST   2

// Relative seek origins.
#define FX_SEEK_BEGIN    0
#define FX_SEEK_END      1
#define FX_SEEK_FORWARD  2
#define FX_SEEK_BACK     3

// Directory entry attributes.
#define FX_READ_ONLY  0x01
#define FX_HIDDEN     0x02
#define FX_SYSTEM     0x04
#define FX_VOLUME     0x08
#define FX_DIRECTORY  0x10
#define FX_ARCHIVE    0x20

#define FX_MAX_LONG_NAME_LEN  256  // name buffers, terminator included
#define FX_MAXIMUM_PATH       256  // path strings, terminator included

#define FX_MEDIA_ID  0x4D454449UL
#define FX_FILE_ID   0x46494C45UL

// What the layer knows of the chains of an open card, and so what it
// changes.  fx_media_open leaves FX_CARD_UNREPAIRED; the start's repair
// (fx_media_lost_clusters_free) sets one of the others, which lasts until
// the media is opened again (or the repair runs again).  Every mount that
// writes runs the repair first, before any other thread uses the media.
//
// A refusal is FX_FILE_CORRUPT (or the error of reading the chain the
// layer looked at) and changes nothing.  "Freed nothing" means
// the service succeeds, its entry gone, while the clusters stay in use:
// lost clusters a check of the card recovers.
//
// In every state, two or more entries of one folder on one chain with one
// size (a rename a cut stopped between its two entries) hold the same
// clusters: fx_file_open for writing any of them is refused, and deleting
// one frees nothing while another still names the chain.  Once one entry
// alone names it (the others deleted), it is an ordinary file again in
// that same mount: a delete frees its chain, a write goes on as the state
// lets it.  An entry of the pair moved to another folder still names it.
//
//   FX_CARD_SOUND        nothing refused but the above.
//   FX_CARD_NEEDS_CHECK  the walk read every folder it could (not those on
//       a cluster where chains met) and every finding is known; the free
//       clusters entries name are marked taken, so new files may be
//       written.  Refused: fx_file_open for writing a file whose chain
//       holds a cluster where chains met or runs on past the file's size;
//       any change of the entries of a folder whose chain holds such a
//       cluster, or whose chain a further FAT copy links on past where the
//       first copy ends it (a torn write of the first copy: its entries
//       there were not read, and a new entry would grow the folder from the
//       first copy's end over that link; fx_media_card_torn_folders counts
//       these folders) (fx_file_create, fx_file_delete, fx_file_rename from
//       or to it, fx_file_attributes_set, fx_directory_create and
//       fx_directory_delete in it, fx_file_open for writing a file in it).
//       fx_file_delete, fx_directory_delete and a write that fails part
//       way free a chain only where each of its clusters is clean: held by
//       the repair's walk for exactly one entry whose chain it followed
//       whole within its size, or taken during this mount; else they free
//       nothing.  A folder skipped as crossed or met (and each below it) is
//       read only to hold what its entries name, and none of that is clean
//       (a chain outside it that meets what they name is not either); where
//       a folder, skipped or not, could not be read whole (or the root is on
//       another's chain), only what this mount took is clean.
//       The free clusters that entries of skipped folders name, and those
//       a file's chain runs into past its size, are taken by no new file
//       (the FAT is not written on their word).  The layer writes into the
//       further FAT copies only the entries it changes itself, not the
//       first copy's sectors whole, and never over a link of theirs the
//       repair followed: a further copy that still links what the first
//       holds free stays one a check may choose, and the card, its copies
//       differing so, needs a check at every start until it is checked.
//   FX_CARD_LOCKED       the walk was cut short by a read error, or found
//       more than its lists hold, or folders deeper than it follows, or
//       folders on others' chains holding more entries than the card, or a
//       write of the repair failed: not every finding is known, or not all
//       of them reached the card.  The layer writes nothing more to it: no
//       entry, FAT value or data byte changes after the repair's own marks.
//       Refused, in every folder (those the walk read whole too):
//       fx_file_create, fx_file_delete, fx_file_rename,
//       fx_file_attributes_set, fx_directory_create, fx_directory_delete
//       and fx_file_open for writing (so no append and no size change);
//       nor is a FAT32 card's free-cluster summary brought up to date.
//       The ways out stay: fx_media_format, and a new mount (fx_media_open,
//       then the repair).
//   FX_CARD_UNREPAIRED   the repair has not run to its end (not run, or
//       refused: FX_WRITE_PROTECT, or FX_ACCESS_ERROR with a file open):
//       as FX_CARD_LOCKED, and a mount whose repair did not run never
//       counts as sound.
typedef enum FX_CARD_STATE_ENUM
{
    FX_CARD_UNREPAIRED = 0,  // the repair has not run to its end
    FX_CARD_SOUND,           // no damage but a cut's, and that put right
    FX_CARD_NEEDS_CHECK,     // damage a person must check; every finding is known
    FX_CARD_LOCKED           // damage not all known (the walk was cut short)
} FX_CARD_STATE;

// Why the repair left a card FX_CARD_LOCKED (fx_media_card_cause); in every
// other state FX_CARD_NO_CAUSE.  A read that failed without cutting the
// walk short (a further FAT copy, made equal to the first) is no cause.
typedef enum FX_CARD_CAUSE_ENUM
{
    FX_CARD_NO_CAUSE = 0,
    FX_CARD_WALK_CUT_SHORT,   // a read error cut the walk short
    FX_CARD_WRITE_FAILED,     // a write of the repair failed
    FX_CARD_LISTS_FULL,       // more findings than its lists hold
    FX_CARD_TOO_DEEP          // folders nested deeper than the walk follows (and nothing else)
} FX_CARD_CAUSE;

struct FX_MEDIA_STRUCT;
typedef void (*FX_MEDIA_DRIVER)(struct FX_MEDIA_STRUCT *media_ptr);

// One mounted volume.  The fields up to fx_media_driver_free_sector_update
// are the driver's: it reads the request fields and the geometry, and writes
// the status (and, on initialise, the write-protect and free-sector-update
// flags).  The rest belongs to the layer.
typedef struct FX_MEDIA_STRUCT
{
    ULONG           fx_media_id;                    // FX_MEDIA_ID while open
    CHAR           *fx_media_name;

    // driver interface
    FX_MEDIA_DRIVER fx_media_driver_entry;
    VOID           *fx_media_driver_info;           // the driver's own record
    UINT            fx_media_driver_request;        // FX_DRIVER_...
    UINT            fx_media_driver_status;         // written by the driver
    ULONG           fx_media_driver_logical_sector; // 0 = partition boot sector
    ULONG           fx_media_driver_sectors;        // sector count of the request
    UCHAR          *fx_media_driver_buffer;
    UINT            fx_media_driver_sector_type;    // FX_..._SECTOR
    UINT            fx_media_driver_write_protect;  // non-zero: writes refused
    UINT            fx_media_driver_free_sector_update; // non-zero: send RELEASE_SECTORS

    // geometry of the open volume (0 while closed)
    UINT            fx_media_bytes_per_sector;
    UINT            fx_media_sectors_per_cluster;
    UINT            fx_media_reserved_sectors;
    UINT            fx_media_number_of_FATs;
    ULONG           fx_media_sectors_per_FAT;
    ULONG           fx_media_root_sectors;          // fixed root area (FAT12/16)
    ULONG           fx_media_root_sector_start;
    ULONG           fx_media_root_cluster_32;       // FAT32 root cluster
    ULONG           fx_media_data_sector_start;     // first data-area sector, 0 until open
    ULONG           fx_media_total_sectors;
    ULONG           fx_media_total_clusters;
    ULONG           fx_media_hidden_sectors;
    UINT            fx_media_12_bit_FAT;
    UINT            fx_media_32_bit_FAT;
    // Free clusters: 0 from the open until the repair's pass over the FAT
    // (or fx_media_space_available) has counted them.
    ULONG           fx_media_available_clusters;
    // What the layer knows of the card's chains (see FX_CARD_STATE).
    FX_CARD_STATE   fx_media_card_state;
    FX_CARD_CAUSE   fx_media_card_cause;
    // Folders whose chain a further FAT copy links on past where the first
    // copy ends (FX_CARD_NEEDS_CHECK): their entries take no change.
    ULONG           fx_media_card_torn_folders;

    // sector memory handed to media open (the layer's sector cache)
    UCHAR          *fx_media_memory_buffer;
    ULONG           fx_media_memory_size;

    TX_MUTEX        fx_media_protect;               // serialises every service
    VOID           *fx_media_volume;                // the layer's volume state
    struct FX_FILE_STRUCT *fx_media_opened_file_list;
    ULONG           fx_media_opened_file_count;
    struct FX_MEDIA_STRUCT *fx_media_opened_next;
} FX_MEDIA;

// One open file.  fx_file_current_file_size and fx_file_current_file_offset
// may be read by callers; everything else belongs to the layer.
typedef struct FX_FILE_STRUCT
{
    ULONG           fx_file_id;                     // FX_FILE_ID while open
    FX_MEDIA       *fx_file_media_ptr;
    UINT            fx_file_open_mode;
    ULONG           fx_file_current_file_size;
    ULONG           fx_file_current_file_offset;
    CHAR            fx_file_name[FX_MAX_LONG_NAME_LEN];

    // where the directory entry lives
    ULONG           fx_file_dir_sector;
    UINT            fx_file_dir_offset;

    // cluster chain
    ULONG           fx_file_first_cluster;
    ULONG           fx_file_last_cluster;
    ULONG           fx_file_total_clusters;
    ULONG           fx_file_current_cluster;        // cluster holding the offset
    ULONG           fx_file_current_cluster_index;  // its ordinal in the chain
    UINT            fx_file_modified;
    struct FX_FILE_STRUCT *fx_file_opened_next;
} FX_FILE;

// A thread's local path, in a block the caller keeps for as long as the path
// is in use (set, restore).
typedef struct FX_LOCAL_PATH_STRUCT
{
    FX_MEDIA       *fx_path_media_ptr;
    CHAR            fx_path_string[FX_MAXIMUM_PATH]; // "\A\B", or "\" for the root
    ULONG           fx_path_directory_cluster;       // 0 for the root
    ULONG           fx_path_search_index;            // next entry for next_full_entry_find
    ULONG           fx_path_search_cluster;          // cluster of that entry (0 = from the start)
    ULONG           fx_path_search_cluster_index;
    ULONG           fx_path_id;
} FX_LOCAL_PATH;

// ---------------------------------------------------------------- services
// System
VOID _fx_system_initialize(VOID);
VOID fx_system_initialize(VOID);
UINT fx_system_date_set(UINT year, UINT month, UINT day);
UINT fx_system_time_set(UINT hour, UINT minute, UINT second);
UINT fx_system_date_get(UINT *year, UINT *month, UINT *day);
UINT fx_system_time_get(UINT *hour, UINT *minute, UINT *second);
// Called after each piece of the layer's long reads outside the repair (the
// count of a large card's free clusters where the repair did not count
// them, tens of megabytes); nullptr for none.
// Kept over _fx_system_initialize.
VOID fx_system_progress_set(VOID (*progress)(VOID));

// Media
UINT fx_media_open(FX_MEDIA *media_ptr, CHAR *media_name, FX_MEDIA_DRIVER media_driver,
                   VOID *driver_info_ptr, VOID *memory_ptr, ULONG memory_size);
UINT fx_media_close(FX_MEDIA *media_ptr);
UINT fx_media_flush(FX_MEDIA *media_ptr);
UINT fx_media_space_available(FX_MEDIA *media_ptr, ULONG *available_bytes_ptr);
UINT fx_media_total_sectors_get(FX_MEDIA *media_ptr, ULONG *total_sectors_ptr);
UINT fx_media_write_protect_set(FX_MEDIA *media_ptr, UINT protect);
// The start's repair.  Frees what no directory entry reaches, as a check of
// the volume judges it: the clusters of a file's chain past its size, then
// every cluster in use that no entry's chain holds (a power cut between the
// FAT's write and the directory's leaves them); further FAT copies are made
// equal to the first; the long-name pieces that no short entry follows (a
// cut between the sectors of an entry being added leaves them) are dropped.
// It walks first, noting what it finds, then writes.  It frees only what it
// can prove lost: where chains cross, meet or loop (two entries on one
// cluster, whatever the FAT holds for it), run into a free cluster or a
// link no chain can hold, or end before their file's size, where an entry
// names no cluster it could hold, or where a folder cannot be read, nothing
// is freed, ended or dropped and the FAT copies stay as they are, but the
// free clusters that entries name are marked as ends of chains (so no new
// file takes them): the result is FX_FILE_CORRUPT and the card
// FX_CARD_NEEDS_CHECK, with a bit a cluster kept for the mount (which
// clusters a delete may free).  A folder on another's chain, or named by
// two entries, is not walked as its own: its entries are read only to hold
// what they name (a meeting with another entry's chain is found; a free
// cluster is kept from new data but not marked), its folders likewise.  A
// file whose first cluster another entry's walk held is not walked as its
// own either: what it names within its size is followed through the
// clusters others hold (in the first copy, then in a further copy where
// the first ends it short) and held as such an entry's.
// Where an entry's chain runs into a cluster the first FAT holds free (or
// that ends it short of its size, a folder's anywhere; or that links past
// the card) and a further copy links on from there (a torn write of a FAT
// sector), the clusters that copy links within the entry's size are held
// as the chain's: marked taken only in the copies that hold them free,
// never in one that links on, and not clean; a folder so found is not read
// whole.  Copies that differ where no entry's chain reaches are made equal
// to the first on a sound card.  On a FAT32 card whose boot sector marks one
// copy in use (mirroring off), that copy is the first here and the only one
// the layer reads or writes (no other copy is evidence, none is made equal);
// a boot sector that names a copy past the card's FATs fails fx_media_open
// with FX_FILE_CORRUPT.
// A walk that a read error cuts short still marks what it found, returns
// the read's error and leaves the card FX_CARD_LOCKED (so does a card with
// more findings than the repair's lists hold, or folders deeper than the
// walk follows, 4,096 levels at least: FX_FILE_CORRUPT).  Otherwise
// FX_SUCCESS and FX_CARD_SOUND.
// See FX_CARD_STATE for what each state refuses.  A cut during it leaves no
// more than it found.
// Each FAT copy is read once, before any chain is followed, and the free
// clusters counted there are the mount's from then on; a sector of the
// first is read again only where it is written, and where more than one
// cluster in eight links elsewhere than to the next one, the FAT sectors of
// those past the first eighth are read when followed.  It holds three bits
// a cluster, up to four more on such a fragmented card, and lists of up to
// a bit a cluster.  `progress` (may be null) is called every few thousand
// clusters or entries and after each piece of the FAT read.  *freed_ptr
// (may be null) gets the number of clusters freed.  Only while no file is
// open (FX_ACCESS_ERROR, the state unchanged).
UINT fx_media_lost_clusters_free(FX_MEDIA *media_ptr, ULONG *freed_ptr, VOID (*progress)(VOID) = nullptr);
UINT fx_media_format(FX_MEDIA *media_ptr, FX_MEDIA_DRIVER driver, VOID *driver_info_ptr,
                     UCHAR *memory_ptr, UINT memory_size, CHAR *volume_name,
                     UINT number_of_fats, UINT directory_entries, UINT hidden_sectors,
                     ULONG total_sectors, UINT bytes_per_sector, UINT sectors_per_cluster,
                     UINT heads, UINT sectors_per_track);
UINT _fx_media_format(FX_MEDIA *media_ptr, FX_MEDIA_DRIVER driver, VOID *driver_info_ptr,
                      UCHAR *memory_ptr, UINT memory_size, CHAR *volume_name,
                      UINT number_of_fats, UINT directory_entries, UINT hidden_sectors,
                      ULONG total_sectors, UINT bytes_per_sector, UINT sectors_per_cluster,
                      UINT heads, UINT sectors_per_track);

// Partition offset: given sector 0 of a card, the start and size of the
// partition numbered `partition` (0..3) of its master boot record, or start 0
// and the volume's size when sector 0 is already a FAT boot sector.
// FX_NOT_FOUND when there is no such partition.
UINT _fx_partition_offset_calculate(VOID *partition_sector, UINT partition,
                                    ULONG *partition_start, ULONG *partition_size);

// Files
UINT fx_file_create(FX_MEDIA *media_ptr, CHAR *file_name);
UINT fx_file_open(FX_MEDIA *media_ptr, FX_FILE *file_ptr, CHAR *file_name, UINT open_type);
UINT fx_file_read(FX_FILE *file_ptr, VOID *buffer_ptr, ULONG request_size, ULONG *actual_size);
UINT fx_file_write(FX_FILE *file_ptr, VOID *buffer_ptr, ULONG size);
UINT fx_file_seek(FX_FILE *file_ptr, ULONG byte_offset);
UINT fx_file_relative_seek(FX_FILE *file_ptr, ULONG byte_offset, UINT seek_from);
UINT fx_file_close(FX_FILE *file_ptr);
UINT fx_file_delete(FX_MEDIA *media_ptr, CHAR *file_name);
// The clusters fx_file_delete of `file_name` would give back now: the
// file's whole chain where the card's state lets the delete free it (see
// FX_CARD_STATE), else 0 (*clusters_ptr).  Errors as fx_file_delete's: the
// file not found, open or read-only, the card write-protected, the change
// of its folder's entries refused.
UINT fx_file_delete_frees(FX_MEDIA *media_ptr, CHAR *file_name, ULONG *clusters_ptr);
UINT fx_file_rename(FX_MEDIA *media_ptr, CHAR *old_file_name, CHAR *new_file_name);
// A file's attribute bits (read-only, hidden, system, archive); setting them
// keeps the entry's other bits and fails with FX_ACCESS_ERROR while the
// file is open.
UINT fx_file_attributes_read(FX_MEDIA *media_ptr, CHAR *file_name, UINT *attributes_ptr);
UINT fx_file_attributes_set(FX_MEDIA *media_ptr, CHAR *file_name, UINT attributes);

// Directories
UINT fx_directory_create(FX_MEDIA *media_ptr, CHAR *directory_name);
UINT fx_directory_delete(FX_MEDIA *media_ptr, CHAR *directory_name);
UINT fx_directory_name_test(FX_MEDIA *media_ptr, CHAR *directory_name);
UINT fx_directory_information_get(FX_MEDIA *media_ptr, CHAR *directory_name, UINT *attributes,
                                  ULONG *size, UINT *year, UINT *month, UINT *day,
                                  UINT *hour, UINT *minute, UINT *second);
UINT fx_directory_first_full_entry_find(FX_MEDIA *media_ptr, CHAR *directory_name,
                                        UINT *attributes, ULONG *size, UINT *year,
                                        UINT *month, UINT *day, UINT *hour, UINT *minute,
                                        UINT *second);
UINT fx_directory_next_full_entry_find(FX_MEDIA *media_ptr, CHAR *directory_name,
                                       UINT *attributes, ULONG *size, UINT *year,
                                       UINT *month, UINT *day, UINT *hour, UINT *minute,
                                       UINT *second);
UINT fx_directory_default_set(FX_MEDIA *media_ptr, CHAR *new_path_name);
UINT fx_directory_default_get(FX_MEDIA *media_ptr, CHAR **return_path_name);
UINT fx_directory_local_path_set(FX_MEDIA *media_ptr, FX_LOCAL_PATH *local_path_ptr,
                                 CHAR *new_path_name);
UINT fx_directory_local_path_get(FX_MEDIA *media_ptr, CHAR **return_path_name);
UINT fx_directory_local_path_restore(FX_MEDIA *media_ptr, FX_LOCAL_PATH *local_path_ptr);
UINT fx_directory_local_path_clear(FX_MEDIA *media_ptr);

#endif
