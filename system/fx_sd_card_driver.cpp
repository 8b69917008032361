// SD card media driver (module fx_sd_card_driver).
#include "system/fx_sd_card_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/ppc405.h"
#include "common/cpu/mon_calls.h"
#include "system/CBootDots.h"

// Serves FileX media requests for an SD card that sits behind memory-mapped logic registers. Read,
// write, boot and flush requests hold the logic mutex while they run. A heap window over the FAT
// area answers reads of loaded sectors and takes writes, which stay dirty there until a flush puts
// them on the card. Other sectors go to the card: reads arrive by DMA in a staging area and are
// CRC-checked before they are copied out, writes go through a FIFO. For file data the logic is
// told in advance which sectors come next, taken from the cluster chain in the window. The init
// request must come first, since it creates the kernel objects, starts the card, finds the
// partition and builds the window.
ULONG sd_format_state = 1;

namespace
{
// SD logic registers.
const uint32_t SD_BASE = 0xF0300000u;
// Counts 32-bit words, not sectors: a write of 3 sectors puts 3 * 128 = 384 here before its
// command.
const uint32_t SD_WORD_COUNT = SD_BASE + 0x00;
const uint32_t SD_ARGUMENT = SD_BASE + 0x04;
const uint32_t SD_COMMAND = SD_BASE + 0x08;
const uint32_t SD_TEST_PORT = SD_BASE + 0x0C;
const uint32_t SD_CONTROL = SD_BASE + 0x10;
const uint32_t SD_WRITE_FIFO = SD_BASE + 0x14;
const uint32_t SD_WRITE_CRC = SD_BASE + 0x18;
const uint32_t SD_RESPONSE0 = SD_BASE + 0x1C;  // response bits 31..0
const uint32_t SD_RESPONSE1 = SD_BASE + 0x20;
const uint32_t SD_RESPONSE2 = SD_BASE + 0x24;
const uint32_t SD_RESPONSE3 = SD_BASE + 0x28;
const uint32_t SD_STATUS = SD_BASE + 0x2C;
const uint32_t SD_READ_WORDS = SD_BASE + 0x30;
const uint32_t SD_READ_CRC = SD_BASE + 0x34;
const uint32_t SD_DMA_ROUTE = SD_BASE + 0x38;
const uint32_t SD_WRITE_ROOM = SD_BASE + 0x3C;
const uint32_t SD_LOGIC_INFO = SD_BASE + 0x4C;
const uint32_t SD_RA_START = SD_BASE + 0x50;
// A count of 0 is written here alone before new runs replace the queued ones; queue_run writes
// count and start together.
const uint32_t SD_RA_COUNT = SD_BASE + 0x54;
const uint32_t SD_RA_ROOM = SD_BASE + 0x58;

// Set when the logic can take a command; sd_card_send_cmd waits for it.
const uint32_t ST_CMD_READY = 0x100;
// Set means that the last response passed its CRC, not that it failed.
const uint32_t ST_RESP_CRC = 0x800;
// Set while a write CRC result waits in SD_WRITE_CRC; ST_READ_CRC does the same for SD_READ_CRC.
// Bit 0 of the result is 1 for a good sector.
const uint32_t ST_WRITE_CRC = 0x2000;
const uint32_t ST_READ_CRC = 0x4000;

// DMA channel 2 of the processor.
const uint32_t DCR_SD_DMA_CR = 0x110;
const uint32_t DCR_SD_DMA_CT = 0x111;
const uint32_t DCR_SD_DMA_DA = 0x112;
const uint32_t DCR_DMA_SR = 0x120;
const uint32_t SD_DMA_CONTROL = 0xEA8023E0u;
const uint32_t SD_DMA_DONE = 0x20000000u;
const uint32_t SD_DMA_ERROR = 0x00200000u;
const uint32_t UIC_SD = 0x01000000u;

const ULONG SECTOR = 512;
// Most sectors moved in one step by a read, a write or a flush run. The staging area is sized by
// it, 150 * 512 = 76,800 bytes, so a DMA transfer must not ask for more.
const ULONG MAX_DMA_SECTORS = 150;
const ULONG LOOP_POLLS = 0xF0000;           // 983,040
const ULONG CMD_READY_POLLS = 65535;
// Serves both as the spin after a command and as the limit of polls for a write command's
// response.
const ULONG CMD_SETTLE_PASSES = 655350;
const ULONG CRC_POLLS = 65536;
// take_mutex tries five times, so a request waits at most 5 * 100 = 500 ticks for the logic.
const ULONG MUTEX_WAIT_TICKS = 100;

// DMA staging area (the board's ".sddata" section).
alignas(32) UCHAR sd_dma_staging[MAX_DMA_SECTORS * SECTOR];
// The address the DMA channel is given for the staging area; it comes from board_memory_register
// in driver_init and is not the pointer itself.
uint32_t sd_dma_staging_address;

// The interrupt hook takes no argument, so the card it serves is kept here. A later driver_init
// replaces it, so interrupts serve one card at a time.
SD_CARD *s_pIsrCard;

// Built byte by byte, so the result depends neither on the processor's byte order nor on the
// alignment of p: bytes 34 12 give 0x1234.
uint32_t le16(const UCHAR *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t le32(const UCHAR *p) { return le16(p) | (le16(p + 2) << 16); }

// Every register read is preceded by a write of 0 to the status register.
uint32_t sd_read(uint32_t address)
{
    reg_write32(SD_STATUS, 0);
    return reg_read32(address);
}

void isr_hook() { sd_card_rx_isr(s_pIsrCard); }

// Builds a command word: 0x40 plus the command index in bits 15..8 and the top byte of the
// command's 32-bit argument in bits 7..0. For index 9 with the response bit and rca[0] = 0x12 this
// gives 0x14912.
ULONG rca_word(const SD_CARD *card, ULONG index, bool withResponse)
{
    return (withResponse ? 0x10000u : 0u) | ((0x40 + index) << 8) | card->rca[0];
}
// The argument register takes the remaining three argument bytes, moved up by eight bits, so
// rca[1] = 0x34 becomes 0x34000000. It belongs with rca_word, which carries rca[0].
ULONG rca_argument(const SD_CARD *card) { return (ULONG)card->rca[1] << 24; }

bool response_good() { return (sd_read(SD_STATUS) & ST_RESP_CRC) != 0; }

// A long response (CID, CSD), most significant word first.
void read_long_response(ULONG out[4])
{
    out[0] = sd_read(SD_RESPONSE3);
    out[1] = sd_read(SD_RESPONSE2);
    out[2] = sd_read(SD_RESPONSE1);
    out[3] = sd_read(SD_RESPONSE0);
}

// ------------------------------------------------------------ driver cache

bool in_cache_window(const SD_CARD *card, ULONG sector, ULONG count)
{
    // True only when the whole range lies in the window; a range that sticks out goes to the card.
    // The sum is done in 64 bits so that a range near the top of the sector numbers cannot wrap
    // round and look inside.
    return card->cache_data && count > 0 && sector >= card->cache_first_sector &&
           (uint64_t)sector + count - 1 <= card->cache_last_sector;
}

bool all_loaded(const SD_CARD *card, ULONG sector, ULONG count)
{
    // The range must already have passed in_cache_window, as the slot index is not checked here.
    // Dirty slots count as loaded.
    for (ULONG i = 0; i < count; ++i)
        if (card->cache_state[sector - card->cache_first_sector + i] & SD_SLOT_NOT_LOADED)
            return false;
    return true;
}

// Card data that just came in: loaded into every slot that holds nothing
// newer; a dirty slot (newer than the card) is handed to the caller instead.
void cache_take_read(SD_CARD *card, ULONG sector, ULONG count, UCHAR *buffer)
{
    if (!card->cache_data)
        return;
    for (ULONG i = 0; i < count; ++i)
    {
        ULONG s = sector + i;
        // The read may overlap the window in part, so sectors outside it are passed over one by
        // one.
        if (s < card->cache_first_sector || s > card->cache_last_sector)
            continue;
        ULONG slot = s - card->cache_first_sector;
        UCHAR *data = card->cache_data + slot * SECTOR;
        // The caller must see the newer data: without this copy a read that missed because of one
        // unloaded slot would return old FAT contents for its dirty neighbours.
        if (card->cache_state[slot] & SD_SLOT_DIRTY)
            memcpy(buffer + i * SECTOR, data, SECTOR);
        else
        {
            memcpy(data, buffer + i * SECTOR, SECTOR);
            card->cache_state[slot] = 0;
        }
    }
}

// Data just written to the card: loaded slots it covers take it and are clean.
void cache_take_write(SD_CARD *card, ULONG sector, ULONG count, const UCHAR *buffer)
{
    if (!card->cache_data)
        return;
    for (ULONG i = 0; i < count; ++i)
    {
        ULONG s = sector + i;
        if (s < card->cache_first_sector || s > card->cache_last_sector)
            continue;
        ULONG slot = s - card->cache_first_sector;
        // A slot that was not loaded stays so, and the next read fetches it from the card.
        if (card->cache_state[slot] & SD_SLOT_NOT_LOADED)
            continue;
        memcpy(card->cache_data + slot * SECTOR, buffer + i * SECTOR, SECTOR);
        // Clears a dirty mark too, since card and slot now hold the same data; a later flush must
        // not write the slot again.
        card->cache_state[slot] = 0;
    }
}

void cache_free(SD_CARD *card)
{
    // Dirty slots are dropped without being written. The pointers go back to null because a null
    // cache_data is how the other functions know that there is no window, and so that a second
    // call does no harm.
    free(card->cache_data);
    free(card->cache_state);
    card->cache_data = nullptr;
    card->cache_state = nullptr;
}

// FAT entry of a cluster from the first FAT in the driver cache; false when
// its sector is not loaded or outside the FAT.
bool fat_entry(const SD_CARD *card, ULONG cluster, ULONG *entry)
{
    if (!card->cache_data)
        return false;
    // An entry takes 2 bytes in FAT16 and 4 in FAT32. Cluster 300 in FAT16 is at byte 600, which
    // is sector 1 of the FAT, byte 88; in FAT32 it is at byte 1200, sector 2, byte 176. Entries of
    // these sizes do not cross a sector boundary.
    uint64_t offset = (uint64_t)cluster * (card->fat_type == SD_FAT16 ? 2 : 4);
    uint64_t index = offset / SECTOR;
    if (index >= card->fat_sectors)
        return false;
    // The FAT sector index serves directly as the slot number because the window begins at the
    // first sector of the first FAT.
    ULONG slot = (ULONG)index;
    if ((uint64_t)card->cache_first_sector + slot > card->cache_last_sector ||
        (card->cache_state[slot] & SD_SLOT_NOT_LOADED))
        return false;
    const UCHAR *p = card->cache_data + slot * SECTOR + offset % SECTOR;
    *entry = card->fat_type == SD_FAT16 ? le16(p) : (le32(p) & 0x0FFFFFFFu);
    return true;
}

bool end_of_chain(const SD_CARD *card, ULONG entry)
{
    // The low three bits are ignored, so 0xFFF8 to 0xFFFF all end a FAT16 chain, and 0x0FFFFFF8 to
    // 0x0FFFFFFF a FAT32 one.
    if (card->fat_type == SD_FAT16)
        return (entry & 0xFFF8) == 0xFFF8;
    return (entry & 0x0FFFFFF8u) == 0x0FFFFFF8u;
}

// Next cluster of `cluster`, or 0 at the end of the chain or where the chain
// cannot be followed (free, bad or out-of-range entry, sector not cached).
ULONG next_cluster(const SD_CARD *card, ULONG cluster)
{
    ULONG entry;
    if (!fat_entry(card, cluster, &entry) || entry < 2 || end_of_chain(card, entry))
        return 0;
    ULONG clusters = card->media ? card->media->fx_media_total_clusters : 0;
    // Cluster numbers start at 2, so a volume of 1000 clusters uses 2 to 1001 and an entry of 1002
    // is refused. Without a media the count is 0 and no entry is followed.
    if (entry >= clusters + 2)
        return 0;
    return entry;
}

void queue_run(ULONG start, ULONG count)
{
    reg_write32(SD_RA_COUNT, count);
    reg_write32(SD_RA_START, start);
}

// Queues read-ahead runs along the cluster chain from `start` (a data-area
// sector); the first run covers at least `minimum` sectors.  False when the
// chain in the driver cache leaves that first stretch early: the FAT layer
// knows a newer chain than the card holds yet, so only the stretch asked for
// is queued and the position after it is not trusted.
bool queue_runs(SD_CARD *card, ULONG start, ULONG minimum, ULONG D, ULONG S)
{
    // Data clusters are numbered from 2. With D = 1000 and S = 64, start 1100 lies in cluster (100
    // / 64) + 2 = 3, which covers sectors 1064 to 1127, and runEnd becomes 2 * 64 + 1000 = 1128.
    ULONG cluster = (start - D) / S + 2;
    uint64_t runStart = start;
    uint64_t runEnd = (uint64_t)(cluster - 1) * S + D;  // end of the cluster (exclusive)
    uint64_t wanted = (uint64_t)start + minimum;
    bool first = true;
    ULONG clusters = card->media ? card->media->fx_media_total_clusters : 0;
    // The bound on the passes ends the walk when a damaged chain leads back to itself.
    for (ULONG guard = 0; guard <= clusters + 1; ++guard)
    {
        ULONG next = next_cluster(card, cluster);
        // Neighbouring clusters are joined into one run, so an unfragmented file needs a single
        // queue entry.
        if (next == cluster + 1)
        {
            cluster = next;
            runEnd += S;
            continue;
        }
        // With start 1100 and minimum 64, wanted is 1164. If cluster 3 is not followed by cluster
        // 4, the run ends at 1128 and falls short, so sectors 1100 to 1163 are queued as asked.
        if (first && runEnd < wanted)
        {
            queue_run((ULONG)runStart, (ULONG)(wanted - runStart));
            card->flags |= SD_FLAG_CHAIN_END_QUEUED;
            return false;
        }
        queue_run((ULONG)runStart, (ULONG)(runEnd - runStart));
        if (next == 0)
        {
            // Tells later sequential reads that there is nothing more to queue for this chain.
            card->flags |= SD_FLAG_CHAIN_END_QUEUED;
            card->next_read_ahead_sector = (ULONG)runEnd;
            return true;
        }
        first = false;
        cluster = next;
        runStart = (uint64_t)(cluster - 2) * S + D;
        runEnd = runStart + S;
        // Remembers the first run not queued yet. When the logic has no room left, the next
        // sequential read goes on from here.
        card->next_read_ahead_sector = (ULONG)runStart;
        if (sd_read(SD_RA_ROOM) == 0)
            return true;
    }
    // A chain longer than the volume: it loops.  What was found is queued.
    queue_run((ULONG)runStart, (ULONG)((runEnd > wanted ? runEnd : wanted) - runStart));
    card->flags |= SD_FLAG_CHAIN_END_QUEUED;
    return false;
}

// True when [sector, sector + count) follows the chain in the driver cache.
bool follows_chain(const SD_CARD *card, ULONG sector, ULONG count, ULONG D, ULONG S)
{
    // Checks the link at each cluster boundary inside the request. With D = 1000 and S = 64,
    // sectors 1100 to 1163 touch clusters 3 and 4, so cluster 3 must point to 4. The sector must
    // be at or after D and count above 0.
    ULONG last = (sector + count - 1 - D) / S + 2;
    for (ULONG c = (sector - D) / S + 2; c < last; ++c)
        if (next_cluster(card, c) != c + 1)
            return false;
    return true;
}

// ------------------------------------------------------------ data movement

UINT dma_transfer(SD_CARD *card, ULONG sectors)
{
    // Moves whole sectors from the logic into the staging area and waits for the interrupt.
    // Returns 0 when done, 1 when an error was signalled, 3 when no signal came in time and 5 when
    // the card is not initialised. The caller keeps sectors within MAX_DMA_SECTORS.
    if (card->magic != SD_CARD_MAGIC_INIT)
        return 5;
    reg_write32(SD_DMA_ROUTE, 0xFFFFFFFFu);
    // The processor's cached view of the staging area must go before the transfer, or the copy
    // made afterwards could read stale lines. Dropping lines is possible without harm to
    // neighbours because the area is aligned to 32 bytes and its length is a multiple of 32.
    if (sectors <= 25)
    {
        for (ULONG off = 0; off < sizeof sd_dma_staging; off += 8)
            ppcDcbi(sd_dma_staging + off);
    }
    else
        cache_flush();
    // The done and error bits are among those written, so that what an earlier transfer left is
    // not taken for the result of this one.
    dcr_write(DCR_DMA_SR, 0x22222220u);
    dcr_write(DCR_SD_DMA_DA, sd_dma_staging_address);
    dcr_write(DCR_SD_DMA_CT, sectors * 128);
    // The control word goes last, when address and word count are in place; 150 sectors make a
    // count of 19,200.
    dcr_write(DCR_SD_DMA_CR, SD_DMA_CONTROL);
    ULONG actual = 0;
    // Flag 0x1 is set by sd_card_rx_isr for done and 0x2 for an error. The get clears them, so the
    // next transfer starts without old flags.
    UINT status = tx_event_flags_get(&card->events, 0x3, TX_OR_CLEAR, &actual, 200);
    UINT result = 3;
    if (status == TX_SUCCESS)
        result = (actual & 0x1) ? 0 : 1;
    dcr_write(DCR_DMA_SR, SD_DMA_DONE);
    reg_write32(SD_DMA_ROUTE, 0);
    return result;
}

// Collects one CRC result per sector just transferred. The poll limit covers the whole group, not
// each sector. Returns 0 when every sector was good, 2 at the first bad one, 3 on timeout and 5
// when the card is not initialised.
UINT crc_check_read(SD_CARD *card, ULONG sectors)
{
    if (card->magic != SD_CARD_MAGIC_INIT)
    {
        mon_printf("sd_card_crc_check: card not init\r\n");
        return 5;
    }
    ULONG good = 0;
    for (ULONG poll = 0; poll < CRC_POLLS; ++poll)
    {
        if (!(sd_read(SD_STATUS) & ST_READ_CRC))
            continue;
        if (!(sd_read(SD_READ_CRC) & 0x1))
        {
            mon_printf("sd_card_crc_check_read crc error\r\n");
            return 2;
        }
        if (++good == sectors)
            return 0;
    }
    mon_printf("sd_card_crc_check: timeout\r\n");
    return 3;
}

void print_failure(SD_CARD *card, const char *what, ULONG sector, UINT result)
{
    // Command 12 (0x40 + 12 = 0x4C) is the SD stop command: it ends the transfer that failed
    // before the card is asked for its status and before the next try.
    sd_card_send_cmd(0x4C00, 0);
    ULONG cardStatus = sd_card_get_card_status(card);
    sd_read(SD_TEST_PORT);
    mon_printf("%s error:%d:0x%02X:0x%08X:0x%08X\r\n", what, (int)sector, result, cardStatus,
               sd_read(SD_STATUS));
}

// The logic held by another (a console command's sector) is busy, not
// broken: the request waits for it over the driver's five tries before it
// gives up with an I/O error.
UINT take_mutex(SD_CARD *card, const char *what)
{
    // With kernel_objects at 0 there is no mutex to wait for, so the loop is skipped and the
    // request fails at once.
    for (int attempt = 0; card->kernel_objects && attempt < 5; ++attempt)
        if (tx_mutex_get(&card->logic_mutex, MUTEX_WAIT_TICKS) == TX_SUCCESS)
            return FX_SUCCESS;
    mon_printf("unable to get mutex %s\r\n", what);
    return FX_IO_ERROR;
}

UINT read_with_retries(SD_CARD *card, ULONG sector, ULONG count, UCHAR *buffer)
{
    UINT result = 1;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // A retry reads the whole request again from its first sector, whatever part had already
        // arrived.
        result = sd_card_read_sector(card, sector, count, buffer);
        if (result == 0)
            return 0;
        print_failure(card, "read", sector, result);
    }
    return result;
}

UINT write_with_retries(SD_CARD *card, ULONG sector, ULONG count, UCHAR *buffer, const char *what)
{
    UINT result = 1;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // As for reads, a retry sends the whole range again. The label names the caller, \"write\"
        // or \"flush\", in the failure line.
        result = sd_card_write_sector(card, sector, count, buffer);
        if (result == 0)
            return 0;
        print_failure(card, what, sector, result);
    }
    return result;
}

UINT driver_read(SD_CARD *card, FX_MEDIA *media)
{
    if (take_mutex(card, "read") != FX_SUCCESS)
    {
        // The request was not served, so the next data read starts new read-ahead runs instead of
        // relying on its position.
        card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
        return FX_IO_ERROR;
    }
    // FileX counts sectors from the start of the volume, the card from its own start: logical 100
    // in a partition at 8192 is card sector 8292.
    ULONG sector = media->fx_media_driver_logical_sector + card->partition_start;
    ULONG count = media->fx_media_driver_sectors;
    UCHAR *buffer = media->fx_media_driver_buffer;
    UINT status = FX_SUCCESS;
    if (in_cache_window(card, sector, count) && all_loaded(card, sector, count))
    {
        memcpy(buffer, card->cache_data + (sector - card->cache_first_sector) * SECTOR,
               count * SECTOR);
        ++card->read_hits;
    }
    else
    {
        ++card->read_misses;
        // One unloaded sector sends the whole request to the card; cache_take_read then fills the
        // window and puts dirty sectors back over the older card data in the buffer.
        if (read_with_retries(card, sector, count, buffer) == 0)
            cache_take_read(card, sector, count, buffer);
        else
            status = FX_IO_ERROR;
    }
    tx_mutex_put(&card->logic_mutex);
    return status;
}

UINT driver_write(SD_CARD *card, FX_MEDIA *media)
{
    if (take_mutex(card, "write") != FX_SUCCESS)
        return FX_IO_ERROR;
    ULONG sector = media->fx_media_driver_logical_sector + card->partition_start;
    ULONG count = media->fx_media_driver_sectors;
    UCHAR *buffer = media->fx_media_driver_buffer;
    UINT status = FX_SUCCESS;
    // A write wholly inside the window stays in memory, and the card gets it at the next flush.
    // With sd_format_state at 2 the window is bypassed and the write goes straight to the card.
    if (sd_format_state != 2 && in_cache_window(card, sector, count))
    {
        ULONG first = sector - card->cache_first_sector;
        memcpy(card->cache_data + first * SECTOR, buffer, count * SECTOR);
        // Whole sectors are replaced, so a slot need not have been loaded before it becomes dirty.
        memset(card->cache_state + first, SD_SLOT_DIRTY, count);
        ++card->write_hits;
    }
    else
    {
        ++card->write_misses;
        // A range that covers the window in part comes here as well; the loaded slots it touches
        // are brought up to date afterwards.
        if (write_with_retries(card, sector, count, buffer, "write") == 0)
            cache_take_write(card, sector, count, buffer);
        else
            status = FX_IO_ERROR;
    }
    tx_mutex_put(&card->logic_mutex);
    return status;
}

// Works on the first sector of the partition, whatever sector the media names. A write gets five
// tries, a read one.
UINT driver_boot(SD_CARD *card, FX_MEDIA *media, bool write)
{
    if (take_mutex(card, write ? "boot write" : "boot read") != FX_SUCCESS)
        return FX_IO_ERROR;
    UINT status = FX_SUCCESS;
    if (write)
    {
        mon_printf("      *** WRITING PARTITION BOOT SECTOR *** \r\n");
        card->flags |= SD_FLAG_BOOT_WRITE;
        if (write_with_retries(card, card->partition_start, 1, media->fx_media_driver_buffer,
                               "write") != 0)
            status = FX_IO_ERROR;
        else
            cache_take_write(card, card->partition_start, 1, media->fx_media_driver_buffer);
        card->flags &= ~SD_FLAG_BOOT_WRITE;
    }
    else if (sd_card_read_sector(card, card->partition_start, 1, media->fx_media_driver_buffer) != 0)
    {
        mon_printf("boot read failure\r\n");
        status = FX_IO_ERROR;
    }
    tx_mutex_put(&card->logic_mutex);
    return status;
}

void delete_kernel_objects(SD_CARD *card)
{
    // The flag guards against deleting objects that were not created or are gone already. Once it
    // is 0, take_mutex refuses and the interrupt handler returns early.
    if (!card->kernel_objects)
        return;
    UINT status = tx_mutex_delete(&card->logic_mutex);
    if (status != TX_SUCCESS)
        mon_printf("tx_mutex_failed failed:0x%02X sd logic mutex\r\n", status);
    tx_event_flags_delete(&card->events);
    card->kernel_objects = 0;
}

UINT driver_init(SD_CARD *card, FX_MEDIA *media)
{
    // What an earlier mount left is released before the memset wipes its pointers. The SD_CARD
    // must therefore be zeroed before its first init, or these calls act on random contents.
    cache_free(card);
    delete_kernel_objects(card);
    memset(card, 0, sizeof *card);
    card->media = media;
    card->driver_revision = SD_DRIVER_REVISION;
    card->flags = SD_FLAG_READ_AHEAD_UNTRUSTED;

    if (tx_mutex_create(&card->logic_mutex, "SD Logic Mutex", TX_INHERIT) != TX_SUCCESS)
    {
        mon_printf("tx_mutex_create failed sd logic mutex\r\n");
        return FX_IO_ERROR;
    }
    UINT s = tx_event_flags_create(&card->events, "SD EVENT_FLAGS");
    if (s != TX_SUCCESS)
        mon_printf("tx_event_flags_create failed:0x%02X\r\n", s);
    card->kernel_objects = 1;

    sd_dma_staging_address = board_memory_register("SD DMA staging", sd_dma_staging,
                                                   sizeof sd_dma_staging);
    // Card pointer and hook are set before the interrupt is enabled below, so that the first
    // interrupt finds both.
    s_pIsrCard = card;
    g_IsrHooks.sdCardRxIsr = isr_hook;
    ppcMtuicpr(ppcMfuicpr() | UIC_SD);
    ppcMtuicer(ppcMfuicer() | UIC_SD);

    UINT status = FX_SUCCESS;
    UCHAR sector0[SECTOR];
    UINT r;
    // Each step runs only if those before it succeeded, and each needs them: sector 0 needs a
    // started card, the partition start comes from sector 0, and the window is laid out from the
    // partition start.
    if (!sd_card_does_logic_support_sd_card())
    {
        mon_printf("_fx_sd_card_driver: sd card not supported by logic\r\n");
        status = FX_IO_ERROR;
    }
    else if (!sd_card_is_card_present())
    {
        mon_printf("_fx_sd_card_driver: no sd card detected\r\n");
        status = FX_IO_ERROR;
    }
    else if ((card->logic_revision = sd_card_get_logic_revision()), (r = sd_card_init(card)) != 0)
    {
        mon_printf("sd_card_init failed:0x%02X\r\n", r);
        status = r;
    }
    else if ((r = sd_card_read_sector(card, 0, 1, sector0)) != 0)
    {
        mon_printf("BAD MASTER BOOT RECORD: sd_card_read_sector failed:0x%02X\r\n", r);
        status = r;
    }
    else if ((r = _fx_partition_offset_calculate(sector0, 0, &card->partition_start,
                                                 &card->partition_size)) != 0)
    {
        mon_printf("_fx_partition_offset_calculate failed:0x%02X\r\n", r);
        status = r;
    }
    else if ((r = sd_card_cache_create(card)) != 0)
    {
        // A FAT window the heap cannot spare is said in one line, its own
        // (here, below and by the mount's callers): nothing else failed.
        if (!card->window_refused)
            mon_printf("sd_card_cache_create failed:0x%02X\r\n", r);
        status = r;
    }
    if (status != FX_SUCCESS)
    {
        if (!card->window_refused)
            mon_printf("fx_media_driver_status failed:0x%02X\r\n", status);
        // The card may already be marked initialised here; kernel_objects at 0 is what then keeps
        // take_mutex and the interrupt handler away from the deleted objects.
        cache_free(card);
        delete_kernel_objects(card);
        return FX_IO_ERROR;
    }
    return FX_SUCCESS;
}

UINT driver_uninit(SD_CARD *card)
{
    // Dirty slots are discarded, so a flush has to come before this request if their data is to
    // reach the card.
    cache_free(card);
    card->magic = SD_CARD_MAGIC_UNINIT;
    delete_kernel_objects(card);
    return FX_SUCCESS;
}

}  // namespace

// ------------------------------------------------------------ driver entry

VOID _fx_sd_card_driver(FX_MEDIA *media)
{
    SD_CARD *card = static_cast<SD_CARD *>(media->fx_media_driver_info);
    // The starting value is what FileX gets for an unknown request and for a flush that could not
    // take the mutex.
    UINT status = FX_IO_ERROR;
    switch (media->fx_media_driver_request)
    {
    case FX_DRIVER_READ:
        status = driver_read(card, media);
        break;
    case FX_DRIVER_WRITE:
        status = driver_write(card, media);
        break;
    case FX_DRIVER_FLUSH:
        if (take_mutex(card, "flush") != FX_SUCCESS)
            break;
        // While sd_format_state is 2 writes bypass the window, and its slots are not written out
        // either.
        status = sd_format_state == 2 ? FX_SUCCESS : sd_card_cache_flush(card);
        tx_mutex_put(&card->logic_mutex);
        break;
    case FX_DRIVER_ABORT:
    case FX_DRIVER_RELEASE_SECTORS:
        status = FX_SUCCESS;
        break;
    case FX_DRIVER_INIT:
        status = driver_init(card, media);
        break;
    case FX_DRIVER_BOOT_READ:
        status = driver_boot(card, media, false);
        break;
    case FX_DRIVER_BOOT_WRITE:
        status = driver_boot(card, media, true);
        break;
    case FX_DRIVER_UNINIT:
        status = driver_uninit(card);
        break;
    default:
        mon_printf("Invalid Driver Request\r\n");
        break;
    }
    media->fx_media_driver_status = status;
}

// ------------------------------------------------------------ the card

UINT sd_card_send_cmd(ULONG word, ULONG argument)
{
    // Returns 1 when the command was sent and 0 on timeout, the reverse of the read and write
    // functions, where 0 is success. The argument's top byte must already be in the low byte of
    // the word, as rca_word puts it.
    ULONG poll = 0;
    while (!(sd_read(SD_STATUS) & ST_CMD_READY))
    {
        if (++poll >= CMD_READY_POLLS)
        {
            mon_printf("sd_card_send_cmd: timeout\r\n");
            return 0;
        }
    }
    reg_write32(SD_ARGUMENT, argument);
    reg_write32(SD_COMMAND, word);
    // The wait gives the card time to answer, as callers read status and response registers right
    // after the return.
    cpu_spin(CMD_SETTLE_PASSES);
    cpu_spin(CMD_SETTLE_PASSES);
    return 1;
}

UINT sd_card_init(SD_CARD *card)
{
    struct Step
    {
        ULONG word, argument;
        const char *error;
    };
    // A command that could not be sent gives only a warning; whether start-up goes on is decided
    // by the response checks that follow.
    auto send = [](ULONG word, ULONG argument, int warning) {
        if (!sd_card_send_cmd(word, argument))
            mon_printf("sd_card_init: warning%d\r\n", warning);
        tx_thread_sleep(1);
    };

    send(0x4C00, 0, 1);
    send(0x4C00, 0, 2);
    reg_write32(SD_CONTROL, 0);
    reg_write32(SD_CONTROL, 0x80000000u);
    reg_write32(SD_COMMAND, 0x10000);
    // Command 0 puts the card into its idle state, from which the SD start-up sequence begins.
    send(0x14000, 0, 3);

    bool ready = false;
    for (int pass = 0; pass < 5 && !ready; ++pass)
    {
        // Command 55 announces an application command. The next word, 0x1690F with 0xF0000000, is
        // application command 41 with the argument 0x0FF00000, the card's supply voltage range.
        send(0x17700, 0, 4);
        if (response_good())
        {
            send(0x1690F, 0xF0000000u, 5);
            tx_thread_sleep(2);
            // Register 1 holds response bits 63..32, so its bit 7 is response bit 39, the card's
            // sign that its power-up is finished. Until then the pair of commands is repeated, up
            // to five passes.
            if (sd_read(SD_RESPONSE1) & 0x80)
            {
                ready = true;
                break;
            }
        }
        tx_thread_sleep(50);
    }
    if (!ready)
        return 3;

    send(0x14200, 0, 6);
    if (!response_good())
    {
        mon_printf("CID Read CRC Error\n");
        return 2;
    }
    read_long_response(card->cid);

    send(0x14300, 0, 7);
    if (!response_good())
    {
        mon_printf("RCA Read CRC Error\n");
        return 2;
    }
    // The relative card address is in response bits 39..24 and so straddles two registers. For
    // address 0x1234, rca[0] gets 0x12 from register 1 and rca[1] gets 0x34 from the top of
    // register 0.
    card->rca[0] = (UCHAR)(sd_read(SD_RESPONSE1) & 0xFF);
    card->rca[1] = (UCHAR)(sd_read(SD_RESPONSE0) >> 24);

    // The CSD has to be asked for before command 7 selects the card, because a selected card does
    // not answer command 9.
    send(rca_word(card, 9, true), rca_argument(card), 8);
    if (!response_good())
    {
        mon_printf("CSD Read CRC Error\n");
        return 2;
    }
    read_long_response(card->csd);

    // The order matters: the card is selected first, and command 55 must directly precede the bus
    // width command. Arguments are shifted by eight bits, so 0x20000 sets a block length of 512
    // and 0x200 the value 2, a four-bit bus.
    const Step rest[] = {
        {rca_word(card, 7, true), rca_argument(card), "Card SELECT/DESELECT Read Error\n"},
        {0x15000, 0x20000, "Set Block Length Read CRC Error\n"},
        {rca_word(card, 55, true), rca_argument(card), "App Cmd Read CRC Error\n"},
        {0x14600, 0x200, "Set Bus Width Read CRC Error\n"},
    };
    int warning = 9;
    for (const Step &step : rest)
    {
        send(step.word, step.argument, warning++);
        if (!response_good())
        {
            mon_printf("%s", step.error);
            return 2;
        }
    }
    reg_write32(SD_COMMAND, 0);
    // Set only after the whole sequence succeeded; sector reads, sector writes and DMA return 5
    // until then.
    card->magic = SD_CARD_MAGIC_INIT;
    reg_write32(SD_CONTROL, 3);
    reg_write32(SD_CONTROL, 0x80000003u);
    return 0;
}

UINT sd_card_read_sector(SD_CARD *card, ULONG sector, ULONG count, UCHAR *buffer)
{
    // Reads sectors by card number. Returns 0 on success, 1 for a zero count or an unsupported
    // FAT, 2 for a CRC error, 3 for a timeout or failed DMA, and 5 when the card is not
    // initialised. Outside init the caller holds the logic mutex.
    if (card->magic != SD_CARD_MAGIC_INIT)
    {
        card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
        return 5;
    }
    if (count == 0)
        return 1;
    FX_MEDIA *media = card->media;
    ULONG dataStart = media ? media->fx_media_data_sector_start : 0;
    ULONG S = media ? media->fx_media_sectors_per_cluster : 0;
    // First data sector counted from the start of the card; the cluster arithmetic below is
    // relative to it.
    ULONG D = dataStart + card->partition_start;

    bool trusted = true;
    if (dataStart == 0 || S == 0 || sector < D)
    {
        // FAT and directory area, or no open volume: exactly what is asked.
        reg_write32(SD_RA_COUNT, 0);
        // This replaces the queued data runs. The last sector read is then below D, which the next
        // data read takes as a reason to start over.
        queue_run(sector, count);
    }
    else
    {
        if (card->fat_type != SD_FAT16 && card->fat_type != SD_FAT32)
        {
            mon_printf("Unsupported FAT\r\n");
            return 1;
        }
        // Works out which sector the logic delivers next. With D = 1000, S = 64 and L = 1100 it is
        // 1101. After L = 1127, the end of cluster 3, it depends on the chain: if cluster 3 points
        // to 10, it is (10 - 2) * 64 + 1000 = 1512.
        ULONG L = card->last_sector_read;
        ULONG expected = 0;
        if (!(card->flags & SD_FLAG_READ_AHEAD_UNTRUSTED))
        {
            if (L < D)
                card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
            else if ((L - D + 1) % S != 0)
                expected = L + 1;
            else
            {
                ULONG next = next_cluster(card, (L - D) / S + 2);
                if (next == 0)
                    card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
                else
                    expected = (next - 2) * S + D;
            }
        }
        // The queued runs can serve the request only if it starts at the expected sector and is
        // itself contiguous in the chain; otherwise the logic would deliver other sectors than
        // those asked for.
        if (!(card->flags & SD_FLAG_READ_AHEAD_UNTRUSTED) && expected == sector &&
            follows_chain(card, sector, count, D, S))
        {
            ++card->logic_cache_hits;
            // A sequential read also tops up the queue, from the run where the last filling
            // stopped.
            if (!(card->flags & SD_FLAG_CHAIN_END_QUEUED) && sd_read(SD_RA_ROOM) != 0)
                trusted = queue_runs(card, card->next_read_ahead_sector, 0, D, S);
        }
        else
        {
            ++card->logic_cache_misses;
            // A new position means a new chain, so the old end mark is removed and the old runs
            // are dropped before queue_runs starts at the requested sector.
            card->flags &= ~SD_FLAG_CHAIN_END_QUEUED;
            reg_write32(SD_RA_COUNT, 0);
            trusted = queue_runs(card, sector, count, D, S);
        }
    }

    ULONG got = 0;
    for (ULONG poll = 0; poll < LOOP_POLLS; ++poll)
    {
        mon_watchdog2();
        ULONG words = sd_read(SD_READ_WORDS);
        if (words < 128)
            continue;
        // Only whole sectors are taken: 1000 words give 7 sectors, and the other 104 words wait
        // for a later pass. The cut to what is still missing leaves data read ahead in the logic
        // for the next request.
        ULONG n = words / 128;
        if (n > count - got)
            n = count - got;
        if (n > MAX_DMA_SECTORS)
            n = MAX_DMA_SECTORS;
        if (dma_transfer(card, n) != 0)
        {
            mon_printf("sd_card_read_sector dma timeout\r\n");
            card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
            return 3;
        }
        if (crc_check_read(card, n) != 0)
        {
            card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
            return 2;
        }
        // The copy comes after the CRC check, so sectors from a bad group do not reach the
        // caller's buffer.
        memcpy(buffer + got * SECTOR, sd_dma_staging, n * SECTOR);
        got += n;
        if (got == count)
        {
            // Position and trust are updated only when the full count has arrived. If queue_runs
            // could not rely on the chain, the next data read must start again.
            card->last_sector_read = sector + count - 1;
            card->flags &= ~SD_FLAG_READ_AHEAD_UNTRUSTED;
            if (!trusted)
                card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
            return 0;
        }
    }
    mon_printf("sd_card_read_sector: loop timeout, cc:%d, testport:0x%08X\r\n", (int)LOOP_POLLS,
               sd_read(SD_TEST_PORT));
    card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
    return 3;
}

UINT sd_card_write_sector(SD_CARD *card, ULONG sector, ULONG count, UCHAR *buffer)
{
    // Writes sectors by card number and waits until the card has taken them. Returns 0 on success
    // or for a zero count, 1 when the address is too high or the command was not sent, 2 for a CRC
    // error, 3 for a timeout and 5 when the card is not initialised.
    if (card->magic != SD_CARD_MAGIC_INIT)
        return 5;
    card->sectors_written = 0;
    // A write interrupts sequential reading, so the next data read has to queue its runs anew.
    card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
    if (count == 0)
        return 0;
    // The command carries the byte address in 32 bits: a sector at or past
    // 4 GiB cannot be addressed, and its address must not wrap onto the
    // start of the card.
    if (sector >= 0x100000000ull / SECTOR)
        return 1;
    reg_write32(SD_WORD_COUNT, count * 128);
    // The card is addressed in bytes. Sector 100,000 is byte 0x030D4000: with command 25 (0x59)
    // the word becomes 0x5903 and the argument 0x0D400000.
    ULONG address = sector * SECTOR;
    if (!sd_card_send_cmd(((0x40 + 25) << 8) | (address >> 24), (address & 0xFFFFFF) << 8))
        return 1;
    ULONG poll = 0;
    while (!response_good())
    {
        if (++poll >= CMD_SETTLE_PASSES)
        {
            mon_printf("sd_card_write_sector failed: cmd crc, status:0x%08X,testport:0x%08X\r\n",
                       sd_read(SD_STATUS), sd_read(SD_TEST_PORT));
            return 2;
        }
    }
    ULONG sent = 0;
    bool done = false;
    for (ULONG pass = 0; pass < LOOP_POLLS && !done; ++pass)
    {
        mon_watchdog2();
        ULONG room = sd_read(SD_WRITE_ROOM);
        // Room is counted in words, and data goes out only in whole sectors. Filling stops once
        // all sectors are sent, while the loop goes on to collect their CRC results.
        if (room >= 128 && sent < count)
        {
            ULONG n = room / 128;
            if (n > count - sent)
                n = count - sent;
            if (n > MAX_DMA_SECTORS)
                n = MAX_DMA_SECTORS;
            const UCHAR *p = buffer + sent * SECTOR;
            // The words are put together from single bytes, first byte on top, so the buffer needs
            // no alignment.
            for (ULONG w = 0; w < n * 128; ++w, p += 4)
                reg_write32(SD_WRITE_FIFO, ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) |
                                               ((uint32_t)p[2] << 8) | p[3]);
            sent += n;
        }
        if (card->sectors_written >= count)
            break;
        // Collects up to 26 results and then returns to filling the FIFO. A sector counts as
        // written only when its good CRC result has been read, not when its data was sent.
        for (int k = 0; k < 26; ++k)
        {
            if (!(sd_read(SD_STATUS) & ST_WRITE_CRC))
                break;
            if (!(sd_read(SD_WRITE_CRC) & 0x1))
            {
                mon_printf("sd_card_write_sector failed: data crc\r\n");
                return 2;
            }
            if (++card->sectors_written >= count)
            {
                done = true;
                break;
            }
        }
    }
    if (card->sectors_written < count)
    {
        mon_printf("sd_card_write_sector failed: timeout\r\n");
        return 3;
    }
    // The CRC results tell that the data arrived, not that the card has finished with it; the next
    // command waits until the card reports ready.
    if (!sd_card_is_card_ready(card))
    {
        mon_printf("sd_card_write_sector: card failed to reach ready status\r\n");
        return 3;
    }
    return 0;
}

ULONG sd_card_get_card_status(SD_CARD *card)
{
    // Returns 0 when the card is null or the status could not be had, so 0 does not tell a failure
    // from a status of zero.
    if (card == nullptr)
        return 0;
    if (!sd_card_send_cmd(rca_word(card, 13, false), rca_argument(card)))
    {
        mon_printf("sd_card_get_card_status: send cmd failed\r\n");
        return 0;
    }
    if (!(sd_read(SD_STATUS) & ST_CMD_READY))
    {
        mon_printf("sd_card_get_card_status: not idle\r\n");
        return 0;
    }
    if (!response_good())
    {
        mon_printf("sd_card_write_sector: cmd crc\n\r");
        return 0;
    }
    return sd_read(SD_RESPONSE0);
}

UINT sd_card_is_card_ready(SD_CARD *card)
{
    // An unsent command or a busy logic is tried again, up to 1000 times, but a response with a
    // bad CRC ends the wait with 0.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (!sd_card_send_cmd(rca_word(card, 13, false), rca_argument(card)))
            continue;
        if (!(sd_read(SD_STATUS) & ST_CMD_READY))
        {
            mon_printf("sd_card_is_card_ready: not idle\r\n");
            continue;
        }
        if (!response_good())
        {
            mon_printf("sd_card_is_card_ready: cmd crc\r\n");
            return 0;
        }
        // Register 0 starts eight bits below the card status in the response, so 0x10000 tests
        // status bit 8, the card's ready-for-data bit.
        if (sd_read(SD_RESPONSE0) & 0x10000)
            return 1;
    }
    mon_printf("sd_card_is_card_ready: timeout\r\n");
    return 0;
}

UINT sd_card_does_logic_support_sd_card() { return (sd_read(SD_LOGIC_INFO) & 0x2) ? 1 : 0; }
ULONG sd_card_get_logic_revision() { return sd_read(SD_LOGIC_INFO) >> 24; }

VOID sd_card_reset_logic(SD_CARD *card)
{
    // The one place that writes 1 to the status register; sd_read writes 0. The card may be null,
    // otherwise its read-ahead position is given up with the reset.
    reg_write32(SD_STATUS, 1);
    if (card)
        card->flags |= SD_FLAG_READ_AHEAD_UNTRUSTED;
}

VOID sd_card_rx_isr(SD_CARD *card)
{
    // The kernel objects must exist before a flag is set. An error takes precedence when both bits
    // are on, and dma_transfer is the waiting side.
    if (card == nullptr || card->magic != SD_CARD_MAGIC_INIT || !card->kernel_objects)
        return;
    uint32_t status = dcr_read(DCR_DMA_SR);
    if (status & SD_DMA_ERROR)
        tx_event_flags_set(&card->events, 0x2, TX_OR);
    else if (status & SD_DMA_DONE)
        tx_event_flags_set(&card->events, 0x1, TX_OR);
}

// The first CID word holds the highest response bits, and its top byte is the manufacturer number.
UCHAR sd_card_get_vender_id(SD_CARD *card) { return (UCHAR)(card->cid[0] >> 24); }

SD_WINDOW sd_card_window(const UCHAR *boot, ULONG partition_start)
{
    // Computes the window from a boot sector without touching the card. The unsupported text stays
    // set until all checks have passed, so a caller must test it before using the other fields.
    SD_WINDOW window = {};
    window.unsupported = "Unsupported FAT";
    ULONG fatSectors;
    UCHAR type;
    if (memcmp(boot + 54, "FAT12   ", 8) == 0)
    {
        window.unsupported = "Unsupported FAT, FAT12";
        return window;
    }
    if (memcmp(boot + 54, "FAT16   ", 8) == 0)
    {
        type = SD_FAT16;
        fatSectors = le16(boot + 22);
    }
    else if (memcmp(boot + 82, "FAT32   ", 8) == 0)
    {
        type = SD_FAT32;
        fatSectors = le32(boot + 36);
    }
    else
        return window;
    ULONG S = boot[13];
    ULONG reserved = le16(boot + 14);
    ULONG fats = boot[16];
    // Example: partition 8192, 2 reserved sectors, 2 FATs of 250 sectors and 64 sectors per
    // cluster. First is 8194 and last is 8192 + 500 + 32 = 8724, which the loop below raises to
    // 8767, as 8768 is a multiple of 64.
    uint64_t first = (uint64_t)partition_start + reserved;
    uint64_t last = (uint64_t)partition_start + (uint64_t)fats * fatSectors + 32;
    // Zero fields are refused before S is used as a divisor, and a reserved area that reaches past
    // the computed end would give a negative size.
    if (S == 0 || fats == 0 || fatSectors == 0 || last < first)
        return window;
    while ((last + 1) % S != 0)
        ++last;
    if (last > 0xFFFFFFFFull)
        return window;
    window.fat_type = type;
    window.unsupported = nullptr;
    window.first_sector = (ULONG)first;
    window.last_sector = (ULONG)last;
    window.fat_sectors = fatSectors;
    window.cluster_bytes = S * SECTOR;
    // Each sector costs 512 bytes of data and one state byte: the 574 sectors of the example take
    // 574 * 513 = 294,462 bytes.
    window.heap_bytes = (last - first + 1) * (SECTOR + 1);
    return window;
}

bool sd_card_window_fits(const SD_WINDOW &window, char *reason, unsigned long size)
{
    // The reason is written only when the window does not fit; otherwise the caller's buffer is
    // left untouched.
    const unsigned long long spare = SD_BOARD_HEAP_BYTES - SD_FIRMWARE_RESERVE_BYTES;
    if (window.heap_bytes <= spare)
        return true;
    // Tenths of a megabyte, rounded up: the window is never shown smaller
    // than it is.
    const unsigned long long mb = 1024 * 1024;
    // For 294,462 bytes this is (2,944,620 + 1,048,575) / 1,048,576 = 3, shown as 0.3 MB.
    const unsigned long long tenths = (window.heap_bytes * 10 + mb - 1) / mb;
    char cluster[32];
    if (window.cluster_bytes >= 1024)
        snprintf(cluster, sizeof cluster, "%lu KB", (unsigned long)(window.cluster_bytes / 1024));
    else
        snprintf(cluster, sizeof cluster, "%lu-byte", (unsigned long)window.cluster_bytes);
    snprintf(reason, size,
             "SD card not used: FAT window of %llu.%llu MB (%s clusters) would leave the firmware "
             "less than %llu MB of the board's %llu MB heap",
             tenths / 10, tenths % 10, cluster, SD_FIRMWARE_RESERVE_BYTES / mb, SD_BOARD_HEAP_BYTES / mb);
    return false;
}

UINT sd_card_cache_create(SD_CARD *card)
{
    // Needs partition_start and a started card. Returns 0 when the window is ready and 1
    // otherwise; no sector of the window is read here.
    UCHAR boot[SECTOR];
    if (sd_card_read_sector(card, card->partition_start, 1, boot) != 0)
    {
        mon_printf("BAD PARTITION SECTOR: sd_card_read_sector failed\r\n");
        return 1;
    }
    const SD_WINDOW window = sd_card_window(boot, card->partition_start);
    card->fat_type = window.fat_type;
    if (window.unsupported)
    {
        mon_printf("%s\r\n", window.unsupported);
        return 1;
    }
    char reason[200];
    if (!sd_card_window_fits(window, reason, sizeof reason))
    {
        g_BootDots.Break();  // at the start, not among the progress dots
        mon_printf("%s\r\n", reason);
        // Withdraws the type set above, as there is no window to follow chains in; window_refused
        // keeps driver_init from printing further failure lines.
        card->fat_type = SD_FAT_UNSUPPORTED;
        card->window_refused = 1;
        return 1;
    }
    const ULONG slots = window.last_sector - window.first_sector + 1;
    card->cache_data = static_cast<UCHAR *>(malloc((size_t)slots * SECTOR));
    card->cache_state = static_cast<UCHAR *>(malloc(slots));
    if (!card->cache_data || !card->cache_state)
    {
        // One of the two blocks may have been granted; cache_free releases it and leaves both
        // pointers null.
        cache_free(card);
        return 1;
    }
    // The slots fill as reads miss, through cache_take_read.
    memset(card->cache_state, SD_SLOT_NOT_LOADED, slots);
    card->cache_first_sector = window.first_sector;
    card->cache_last_sector = window.last_sector;
    card->fat_sectors = window.fat_sectors;
    return 0;
}

UINT sd_card_cache_flush(SD_CARD *card)
{
    // Writes the dirty slots in ascending order. The caller holds the logic mutex.
    if (!card->cache_data)
        return FX_SUCCESS;
    ULONG slots = card->cache_last_sector - card->cache_first_sector + 1;
    UINT status = FX_SUCCESS;
    ULONG i = 0;
    while (i < slots)
    {
        if (card->cache_state[i] != SD_SLOT_DIRTY)
        {
            ++i;
            continue;
        }
        // A run of dirty slots goes out in one write.
        ULONG n = 1;
        // Runs stop at 150 sectors or at the first slot that is not dirty: dirty slots 3, 4, 5 and
        // 9 make two writes, of three sectors and of one.
        while (i + n < slots && n < MAX_DMA_SECTORS && card->cache_state[i + n] == SD_SLOT_DIRTY)
            ++n;
        if (write_with_retries(card, card->cache_first_sector + i, n, card->cache_data + i * SECTOR,
                               "flush") == 0)
            memset(card->cache_state + i, 0, n);
        else
            status = FX_IO_ERROR;
        // A run that failed keeps its dirty marks for the next flush, and the rest of the window
        // is still written, though the result is an error.
        i += n;
    }
    if (status != FX_SUCCESS)
        mon_printf("sd_card_cache_flush failed\r\n");
    return status;
}

// ------------------------------------------------------------ console

VOID sd_debug_prompt_dump_registers(SD_CARD *card)
{
    mon_printf("\rDumping SD Card Registers...\r\n");
    mon_printf("Driver Revision:%d\r\n", card->driver_revision);
    mon_printf("Logic Revision:%d\r\n", (int)card->logic_revision);
    mon_printf("Logic Cache Hits:%d\r\n", (int)card->logic_cache_hits);
    mon_printf("Logic Cache Misses:%d\r\n", (int)card->logic_cache_misses);
    mon_printf("Driver Read Cache Hits:%d\r\n", (int)card->read_hits);
    mon_printf("Driver Read Cache Misses:%d\r\n", (int)card->read_misses);
    mon_printf("Driver Write Cache Hits:%d\r\n", (int)card->write_hits);
    mon_printf("Driver Write Cache Misses:%d\r\n", (int)card->write_misses);
    mon_printf("rca: 0x%08X 0x%08X \r\n", card->rca[0], card->rca[1]);
    mon_printf("cid: ");
    for (ULONG w : card->cid)
        mon_printf("0x%08X ", w);
    mon_printf("\r\ncsd: ");
    for (ULONG w : card->csd)
        mon_printf("0x%08X ", w);
    mon_printf("\r\n");
}

namespace
{
bool console_card_ready(SD_CARD *card)
{
    if (card->magic == SD_CARD_MAGIC_INIT)
        return true;
    mon_printf("\rcard not initialized\r\n");
    return false;
}
}

VOID sd_debug_prompt_read_sector(SD_CARD *card, ULONG sector)
{
    if (!console_card_ready(card))
        return;
    UCHAR data[SECTOR];
    mon_printf("\rattempt to read sd physical sector:%d...\r\n", (int)sector);
    // Stays 5 when the mutex could not be taken, so that case is reported with the same number as
    // an uninitialised card.
    UINT r = 5;
    if (take_mutex(card, "read") == FX_SUCCESS)
    {
        // Reads the card itself and not the window, so a sector with a dirty slot shows its older
        // contents.
        r = sd_card_read_sector(card, sector, 1, data);
        tx_mutex_put(&card->logic_mutex);
    }
    if (r == 0)
        mon_printf("success\r\n");
    else
    {
        mon_printf("sd_debug_prompt_read_sector failure:0x%02X\r\n", r);
        // After a failure the dump below shows zeros instead of whatever the stack held.
        memset(data, 0, sizeof data);
    }
    for (ULONG i = 0; i < SECTOR; ++i)
    {
        mon_printf("%02X", data[i]);
        if (i % 4 == 3)
            mon_printf(" ");
        if (i % 16 == 15)
            mon_printf("\r\n");
    }
}

VOID sd_debug_prompt_write_sector(SD_CARD *card, ULONG sector, ULONG value, UINT fill)
{
    if (!console_card_ready(card))
        return;
    UCHAR data[SECTOR];
    mon_printf("\rattempt to write sd physical sector:%d...\r\n", (int)sector);
    // With fill the value is repeated, highest byte first: 0x11223344 gives 11 22 33 44 and so on.
    // Without it the bytes count from 0 to 255, twice.
    for (ULONG i = 0; i < SECTOR; ++i)
        data[i] = fill ? (UCHAR)(value >> (8 * (3 - i % 4))) : (UCHAR)(i & 0xFF);
    UINT r = 5;
    if (take_mutex(card, "write") == FX_SUCCESS)
    {
        r = sd_card_write_sector(card, sector, 1, data);
        // Keeps a loaded slot in step with the card; a dirty one becomes clean, so a later flush
        // does not overwrite the sector just written.
        if (r == 0)
            cache_take_write(card, sector, 1, data);
        tx_mutex_put(&card->logic_mutex);
    }
    if (r == 0)
        mon_printf("success\r\n");
    else
        mon_printf("failure:0x%02X\r\n", r);
}

VOID sd_debug_prompt_write_protect(SD_CARD *card)
{
    // Protection is a setting of the FileX media, so it needs the media that driver_init recorded
    // in the card.
    if (console_card_ready(card) && card->media)
        fx_media_write_protect_set(card->media, 1);
}

VOID sd_debug_prompt_write_unprotect(SD_CARD *card)
{
    if (console_card_ready(card) && card->media)
        fx_media_write_protect_set(card->media, 0);
}

VOID sd_debug_prompt_send_cmd(SD_CARD *, ULONG word, ULONG argument)
{
    mon_printf("\rsd_debug_prompt_send_cmd\r\n");
    // Word and argument go out as typed, so the argument's top byte belongs in the low byte of the
    // word; 0x4C00 with 0, for example, is the stop command.
    if (!sd_card_send_cmd(word, argument))
        mon_printf("sd_debug_prompt_send_cmd: send cmd failed\r\n");
}
