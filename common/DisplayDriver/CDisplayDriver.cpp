/*
 * Drives the sign by frames sent by DMA from the frame memory, by display registers and by one
 * header per module-link port. Configure has to succeed first; CopyToDualPort then assembles a
 * frame and starts its transfer, and DMABusy has to be polled afterwards, because it also finishes
 * the transfer. Link settings are changed in m_Headers and reach the link logic through
 * Syncronize_Cadrune4_Dual_Port. One mutex guards registers and headers, while the assembly
 * position, the poll count and the block buffer are file-level state and so allow a single driver
 * object.
 */
#include "common/DisplayDriver/CDisplayDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "common/cpu/lazy_mutex.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/ppc405.h"
#include "common/DisplayDriver/WatchdogPause.h"
#include "display/CDisplay.h"
#include "system/CConfig.h"
#include "system/CConfigFile.h"
#include "system/CLogManager.h"
#include "system/logic.h"

namespace {

// Display logic.
const uint32_t kControl = 0xF0400000u;
const uint32_t kColumns = 0xF0400002u;
const uint32_t kRows = 0xF0400004u;
const uint32_t kGamma = 0xF0400006u;
const uint32_t kMemoryMap = 0xF0400008u;
const uint32_t kClock = 0xF040000Eu;
const uint32_t kFrameType = 0xF0400016u;
const uint32_t kFaceCalEnable = 0xF0400018u;
const uint32_t kDviX = 0xF0400026u;
const uint32_t kDviY = 0xF0400028u;
const uint32_t kFaceCalValid = 0xF0400032u;
// Board logic.
const uint32_t kModuleTypeRegister = 0xF0200004u;
const uint32_t kFrameDmaGate = 0xF0200010u;
const uint32_t kSdMarker = 0xF030006Cu;
// Link logic.
const uint32_t kLinkControl = 0xF0500010u;
const uint32_t kInterleave = 0xF0500020u;
const uint32_t kForwardOutputs = 0xF050002Cu;
const uint32_t kHeaderData = 0xF050004Cu;
const uint32_t kHeaderControl = 0xF0500050u;
const uint32_t kColourCorrection = 0xF050005Cu;
// DMA controller.
const uint32_t DMA0_CR0 = 0x100, DMA0_CT0 = 0x101, DMA0_SA0 = 0x103, DMA0_SG0 = 0x104;
const uint32_t DMA0_CR1 = 0x108, DMA0_CT1 = 0x109, DMA0_SA1 = 0x10B;
const uint32_t DMA0_SR = 0x120, DMA0_SGC = 0x123;
const uint32_t kChannelControl = 0x8B8803A0u;
// The most words given to one channel setup or descriptor. 65535 words are 0x3FFFC bytes, the step
// between the source addresses of the descriptors.
const uint32_t kBlockWords = 65535;
// Ten descriptors of 20 bytes fill the 200-byte descriptor area, so a larger value also needs a
// larger allocation in Configure.
const uint32_t kMaxBlocks = 10;
const int kBusyPolls = 180;
const uint32_t kWexoBytes = 4096;

// Start values of each port header. Words 7, 9 and 12 equal the speed 60 row of kSpeeds, and word
// 8 holds one level in both bytes, as Set_Cadrune4_Dimming writes it.
const uint16_t kHeaderDefaults[CDRN4_HEADER::kWords] = {
    28, 1, 0, 0, 0, 1, 0, 16827, 0x3333, 50000, 0, 8190, 74, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0,     0,      0,     0, 0,    0,  0,
};

// Indexed by header word. The null entry at 20 keeps that word out of the printout, just as
// Write_Cadrune4_Header does not send it.
const char* const kHeaderLabels[CDRN4_HEADER::kWords] = {
    "Hdr Size= 0x%x\n\r",          "Hdr pkt rev= 0x%x\n\r",          "Hdr mod addr= 0x%x\n\r",
    "Hdr velmar addr= 0x%x\n\r",   "Hdr mx4 addr= 0x%x\n\r",         "Hdr frame type= 0x%x\n\r",
    "Hdr frame rate ms= 0x%x\n\r", "Hdr frame rate ls= 0x%x\n\r",    "Hdr dimming= 0x%x\n\r",
    "Hdr bankswap delay= 0x%x\n\r", "Hdr Data_Length_MS= 0x%x\n\r",  "Hdr Data_Length_LS= 0x%x\n\r",
    "Hdr CRC_Packets= 0x%x\n\r",   "Hdr Mod_Panel_Address= 0x%x\n\r", "Hdr MLC_Address= 0x%x\n\r",
    "Hdr Ombrix_Address= 0x%x\n\r", "Hdr Pixel_Start_LS= 0x%x\n\r",  "Hdr Pixel_Start_MS= 0x%x\n\r",
    "Hdr Sync_Dim_Offset= 0x%x\n\r", "Hdr Repeater_Address= 0x%x\n\r", nullptr,
    "Hdr Reserved0= 0x%x\n\r",     "Hdr Reserved1= 0x%x\n\r",        "Hdr Reserved2= 0x%x\n\r",
    "Hdr Reserved3= 0x%x\n\r",     "Hdr Reserved4= 0x%x\n\r",        "Hdr Reserved5= 0x%x\n\r",
    "Hdr Target_Temp= 0x%x\n\r",   "Hdr Reserved6= 0x%x\n\r",
};

struct SpeedRow {
    uint8_t speed;
    uint16_t frameRate;
    uint16_t bankswapDelay;
    uint16_t crcPackets;
};
// frameRate falls as the speed rises: 240 * 4206 = 1009440 and 60 * 16827 = 1009620. The delay
// follows the same rule for 240, 120 and 60 but not for 50 and 30, so a new row cannot simply be
// scaled. The order matters too: row 2 is the fallback in SetCadrune4SpeedRegisters.
const SpeedRow kSpeeds[] = {
    {240, 4206, 12500, 18}, {120, 8413, 25000, 37}, {60, 16827, 50000, 74},
    {50, 20192, 59400, 88}, {30, 33654, 59050, 93},
};

// Frame assembly state (one driver exists).
uint8_t* g_pWrite;
uint32_t g_nCount;
uint8_t g_nLastBrightness;
bool g_bBrightnessWritten;
// Busy answers given for the present transfer; DMABusy clears it when the transfer ends.
int g_nPolls;
uint8_t* g_pWexoArea;
uint8_t* g_pWexoBuffer;

// Band layout of memory-map codes 1 to 5.
struct Bands {
    uint32_t h;
    uint32_t count;
    uint32_t rows;  // rows counted (N')
};

// Cuts n rows into bands for a memory-map code. Codes 1, 3, 4 and 5 round the number of bands down
// and then raise an odd number, up to 15 or for codes 3 and 4 up to 7, to the next even one: code
// 1 with 24 rows goes from 3 to 4 bands and 32 rows. Code 2 rounds up: 10 rows give 3 bands of 4,
// yet rows stays 10.
Bands band_layout(uint8_t code, uint32_t n)
{
    Bands b = {0, 0, n};
    switch (code) {
    case 1: b.h = 8; b.count = n / 8; if ((b.count & 1) && b.count <= 15) { ++b.count; b.rows = 8 * b.count; } break;
    case 2: b.h = 4; b.count = (n + 3) / 4; break;
    case 3: b.h = 16; b.count = n / 16; if (b.count == 1 || b.count == 3 || b.count == 5 || b.count == 7) { ++b.count; b.rows = 16 * b.count; } break;
    case 4: b.h = 24; b.count = n / 24; if (b.count == 1 || b.count == 3 || b.count == 5 || b.count == 7) { ++b.count; b.rows = 24 * b.count; } break;
    case 5: b.h = 7; b.count = n / 7; if ((b.count & 1) && b.count <= 15) { ++b.count; b.rows = 7 * b.count; } break;
    }
    return b;
}

// Stores the most significant byte first whatever the byte order of the processor; the DMA
// descriptors are built this way.
void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Moves the pointer up by at most 3 bytes, which is why the allocations are 4 bytes longer than
// the space used: 204 for 200 and 4100 for 4096.
uint8_t* align4(uint8_t* p)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 3u) & ~static_cast<uintptr_t>(3));
}

// The count is a big-endian halfword. The cap matches the 16-byte per-face fields at 0x18 and
// 0x2A; a larger count would make the loops over them run into neighbouring data.
uint16_t wexo_face_count(const uint8_t* sign)
{
    uint16_t n = static_cast<uint16_t>(sign[WEXO_SIGN_FACECOUNT] << 8 | sign[WEXO_SIGN_FACECOUNT + 1]);
    return n > 16 ? 16 : n;
}

// Skips the delay when no thread is running, since only a thread can sleep.
void sleep_ticks(ULONG ticks)
{
    if (tx_thread_identify() != nullptr)
        tx_thread_sleep(ticks);
}

}  // namespace

CDisplayDriver::CDisplayDriver()
    : m_pFrameMemory(nullptr),
      m_nFaceCalSelection(0),
      m_nFaceCalValidMask(0),
      m_nDMAState(-1),
      m_nColorMapping(1),
      m_nModuleType(0),
      m_nBytesPerPixel(0),
      m_nColorDepth(0),
      m_bConfigured(0),
      m_pWexo(nullptr),
      m_pDescriptors(nullptr),
      m_nHeaderControl(0),
      m_nLinkControl(0),
      m_nConfiguredLinkSpeed(240),
      m_nAppliedLinkSpeed(0),
      m_nDefaultFrameType(1),
      m_bDMAEnabled(1),
      m_nFrameMemorySize(0),
      m_pDescriptorArea(nullptr),
      m_Mutex(),
      m_bMutexReady(false)
{
    for (CDRN4_HEADER& h : m_Headers)
        memcpy(h.words, kHeaderDefaults, sizeof h.words);
    memset(m_szVersion, 0, sizeof m_szVersion);
    strcpy(m_szVersion, "KW9026817.RBF");
    // The translation keeps the address of this object, and the MAC is given that of
    // m_nAppliedLinkSpeed, so the driver must stay where it was built and not be copied.
    m_DiagnosticsAPP.SetDriver(this);
    m_Translation.SetDriver(this);
    m_Gamma.SetDriver(this);
    m_Bootload.SetDriver(this);
    m_DiagnosticsAPP.m_MAC.m_pSpeedSetting = &m_nAppliedLinkSpeed;
    // Nothing is mapped before the board is up; the mask is written again
    // by the configuration.
}

CDisplayDriver::~CDisplayDriver()
{
    free(m_pDescriptorArea);
}

// Three bytes per pixel is the floor because CopyToDualPort expands shallow depths to three. 16 x
// 64 pixels at depth 8 take 1024 * 3 + 4 = 3076 bytes; depth 32 uses four bytes per pixel.
uint32_t CDisplayDriver::FrameMemorySize(int rows, int columns, uint8_t depth)
{
    uint32_t bpp = depth / 8u + (depth % 8u ? 1u : 0u);
    if (bpp < 3)
        bpp = 3;
    return static_cast<uint32_t>(rows) * static_cast<uint32_t>(columns) * bpp + 4u;
}

// Methods that hold the lock call others that take it again, such as SetBrightness,
// Set_Cadrune4_Dimming and Syncronize_Cadrune4_Dual_Port, so the mutex has to let its owner take
// it repeatedly.
void CDisplayDriver::Lock() { lazy_mutex_get(&m_Mutex, &m_bMutexReady, "Display Driver Mutex"); }

void CDisplayDriver::Unlock() { lazy_mutex_put(&m_Mutex, m_bMutexReady); }

// ---- configuration ----

int CDisplayDriver::Configure(uint8_t* frameMemory, int rows, int columns, uint8_t depth, uint16_t gamma,
                              int moduleHeight, int moduleWidth, _WEXO4_SIGN_CONFIG* wexo, unsigned long dviX,
                              unsigned long dviY)
{
    // A new configuration replaces the frame memory the board knew.
    if (m_pFrameMemory && m_nFrameMemorySize)
        board_memory_unregister(m_pFrameMemory);
    m_pFrameMemory = frameMemory;
    m_nColorDepth = depth;
    // Bytes per pixel of the source image, without the floor used by FrameMemorySize: depth 15
    // reads 2 bytes although the frame gets 3.
    m_nBytesPerPixel = static_cast<uint8_t>(depth / 8 + (depth % 8 ? 1 : 0));
    m_pWexo = wexo;
    if (depth >= 1 && depth <= 3)
        m_nModuleType |= 0x10;
    // Negative sizes become zero before the casts to unsigned types could turn them into huge
    // ones.
    if (rows < 0)
        rows = 0;
    if (columns < 0)
        columns = 0;
    m_nFrameMemorySize = FrameMemorySize(rows, columns, depth);
    if (m_pFrameMemory) {
        memset(m_pFrameMemory, 0, static_cast<size_t>(rows) * static_cast<size_t>(columns));
        board_memory_register("frame memory", m_pFrameMemory, m_nFrameMemorySize);
    }
    mon_pioclr(0, 18);
    dcr_write(0x12, 0x06);
    dcr_write(0x13, 0xF051C000u);
    dcr_write(0x12, 0x16);
    dcr_write(0x13, 0x048D5280u);
    // Allocated once and kept across later configurations; the destructor frees it.
    if (!m_pDescriptorArea) {
        m_pDescriptorArea = static_cast<uint8_t*>(calloc(1, 204));
        m_pDescriptors = align4(m_pDescriptorArea);
    }
    board_memory_register("frame DMA descriptors", m_pDescriptors, 200);
    // On failure m_bConfigured keeps its value. While it is 0, CopyToDualPort returns 1 without
    // touching the frame memory.
    if (!get_logic(m_szVersion)) {
        g_Log.AddEntry(3, m_szVersion, nullptr);
        return 0;
    }
    m_bConfigured = 1;
    {
        CDisplayDriverLock lock(*this);
        reg_write16(kRows, static_cast<uint16_t>(rows));
        reg_write16(kColumns, static_cast<uint16_t>(columns));
        reg_write16(kDviX, static_cast<uint16_t>(dviX));
        reg_write16(kDviY, static_cast<uint16_t>(dviY));
        reg_write16(kControl, static_cast<uint16_t>(m_nModuleType << 8 | (reg_read16(kMemoryMap) & 0xFF)));
    }
    // The sections are left out here because ConfigureWEXO sends the whole block at the end
    // anyway.
    SetGamma(gamma, false);
    const uint16_t clock = reg_read16(kClock);
    // The revision is the low byte of the clock register for this logic and the low four bits for
    // others. A reading of 0x3C07 turns KW9026817.RBF into KW9026817.RBF-3.07.
    const unsigned revision = strncmp(m_szVersion, "KW9026817", 9) == 0 ? (clock & 0xFFu) : (clock & 0x0Fu);
    const size_t used = strnlen(m_szVersion, sizeof m_szVersion - 1);
    snprintf(m_szVersion + used, sizeof m_szVersion - used, "-3.%02d", revision);
    UseCadrune4ColorCorrection(g_ConfigFile);
    // gamma is in hundredths: 220 is passed on as 2.2.
    m_Gamma.SendGammaTableArray(static_cast<float>(gamma) / 100.0f, 0);
    ConfigureWEXO();
    return 1;
}

// Kinds 1 and 2 are the two parts of a frame, each with its own code in one nibble: 0x31 gives
// code 1 for kind 1 and code 3 for kind 2. Other kinds get the whole byte.
uint8_t CDisplayDriver::GetMemoryMap(int kind)
{
    const uint8_t code = static_cast<uint8_t>(reg_read16(kMemoryMap));
    if (kind == 1)
        return code & 0x0F;
    if (kind == 2)
        return code >> 4;
    return code;
}

// Assembles an image in the order the memory map asks for and starts its transfer. Kind 0 is a
// whole frame, kind 1 a first part that is only stored, and kind 2 a second part that is appended
// and sent with it. Returns 0 for bad arguments or a frame that does not fit, otherwise 1, even
// when there was nothing to send. It does not wait for an earlier transfer; DMABusy tells when
// that is over.
int CDisplayDriver::CopyToDualPort(const uint8_t* image, int rows, int columns, int kind)
{
    if (!m_bConfigured)
        return 1;
    if (!m_pFrameMemory || !image || rows < 0 || columns < 0)
        return 0;
    uint8_t* const start = m_pFrameMemory;
    uint8_t* const end = start + m_nFrameMemorySize;
    // Kinds 0 and 1 start a new frame: position and count restart together.
    if (kind != 2 || g_pWrite < start || g_pWrite > end) {
        g_pWrite = start;
        g_nCount = 0;
    }
    // A frame that does not fit what is left of the frame memory is refused,
    // and what was assembled so far is dropped.
    auto refuse = [&]() {
        g_pWrite = start;
        g_nCount = 0;
        return 0;
    };
    const uint8_t code = GetMemoryMap(kind);
    const uint32_t n = static_cast<uint32_t>(rows);
    const uint32_t w = static_cast<uint32_t>(columns);
    // The 64-bit product keeps the fit checks below valid for sizes whose product would overflow
    // 32 bits.
    const uint64_t pixels = static_cast<uint64_t>(n) * w;
    if (code >= 1 && code <= 5) {
        const Bands b = band_layout(code, n);
        const uint64_t bytes = static_cast<uint64_t>(b.h) * w * b.count;
        if (bytes > static_cast<uint64_t>(end - g_pWrite))
            return refuse();
        const uint32_t bandBytes = b.h * w;
        // Interleaves the bands: byte i of each band is written before byte i + 1 of any. With 16
        // rows of 64 and code 1 a band is 512 bytes, and the output runs image[0], image[512],
        // image[1], image[513]. Code 5 takes the even bands first, so four bands come in the order
        // 0, 2, 1, 3. Positions past the image, as in a band added by rounding, become 0.
        for (uint32_t i = 0; i < bandBytes; ++i) {
            for (uint32_t pass = 0; pass < (code == 5 ? 2u : 1u); ++pass) {
                for (uint32_t band = (code == 5 ? pass : 0); band < b.count; band += (code == 5 ? 2 : 1)) {
                    const uint64_t at = i + static_cast<uint64_t>(band) * bandBytes;
                    *g_pWrite++ = at < pixels ? image[at] : 0;
                }
            }
        }
        g_nCount += b.rows * w;
    } else if (code == 0 || code > 8) {
        const uint64_t expanded = pixels * 3u;
        if (expanded > static_cast<uint64_t>(end - start))
            return refuse();
        // A frame copied as it is that covers the expanded frame from its
        // start needs no clearing first.
        const bool depthExpands = m_nColorDepth == 1 || m_nColorDepth == 3 || m_nColorDepth == 6 ||
                                  m_nColorDepth == 8 || m_nColorDepth == 15;
        const uint64_t copied = pixels * m_nBytesPerPixel;
        if (depthExpands || g_pWrite != start || copied < expanded || copied > static_cast<uint64_t>(end - start))
            memset(start, 0, expanded);
        // Depths 1, 3, 6 and 15 expand in place over the whole frame at the
        // start of the memory: the frame is then what they wrote.
        switch (m_nColorDepth) {
        case 1:
        case 3:
            // A non-zero pixel sets the third byte of its group; the other two keep the zero of
            // the memset above.
            for (uint64_t p = 0; p < pixels; ++p)
                start[3 * p + 2] = image[p] ? 0xFF : 0;
            g_nCount = static_cast<uint32_t>(expanded);
            break;
        case 6:
            // Six-bit values move to the top of the byte: 0x3F becomes 0xFC.
            for (uint64_t p = 0; p < pixels; ++p)
                start[3 * p + 2] = static_cast<uint8_t>(image[p] << 2);
            g_nCount = static_cast<uint32_t>(expanded);
            break;
        case 15:
            for (uint64_t p = 0; p < pixels; ++p) {
                // A pixel is 15 bits, low byte first, with five bits per colour, each moved to the
                // top of its own output byte. 0x7FFF becomes F8 F8 F8 and 0x03E0 becomes 00 F8 00.
                const uint8_t lo = image[2 * p], hi = image[2 * p + 1];
                start[3 * p] = static_cast<uint8_t>(lo << 3);
                start[3 * p + 1] = static_cast<uint8_t>((hi << 6) | ((lo & 0xE0) >> 2));
                start[3 * p + 2] = static_cast<uint8_t>((hi & 0x7C) << 1);
            }
            g_nCount = static_cast<uint32_t>(expanded);
            break;
        case 8:
            // This depth appends at g_pWrite, so the room left counts here and not the whole
            // memory as in the check above.
            if (expanded > static_cast<uint64_t>(end - g_pWrite))
                return refuse();
            for (uint64_t p = 0; p < pixels; ++p) {
                *g_pWrite++ = 0;
                *g_pWrite++ = 0;
                *g_pWrite++ = image[p];
            }
            g_nCount += static_cast<uint32_t>(expanded);
            break;
        default: {
            const uint64_t bytes = pixels * m_nBytesPerPixel;
            if (bytes > static_cast<uint64_t>(end - g_pWrite))
                return refuse();
            memcpy(g_pWrite, image, bytes);
            g_pWrite += bytes;
            g_nCount += static_cast<uint32_t>(bytes);
            break;
        }
        }
    }
    // The first part stays in the frame memory; position and count are kept for the kind 2 call.
    if (kind == 1)
        return 1;
    // Banded frames count rows they do not write, so an appended frame can
    // count past the memory: the transfer never reads beyond it.
    uint32_t words = (g_nCount + 3u) / 4u;
    if (words > m_nFrameMemorySize / 4u)
        words = m_nFrameMemorySize / 4u;
    // Nothing to send (codes 6 to 8): a count of 0 would make the channel
    // move 65536 words.  While boot-loading no frame is sent.
    if (words == 0 || !m_bDMAEnabled) {
        g_nCount = 0;
        return 1;
    }
    if (words <= kBlockWords) {
        // Tells DMABusy which completion test to use: 0 for a single transfer, 1 for a descriptor
        // chain.
        m_nDMAState = 0;
        DMA_Xfer(start, words, 0);
    } else {
        // Splits the frame into full blocks with the remainder last: 100000 words give 2 blocks,
        // the second of 34465. An exact multiple such as 131070 leaves no remainder, so the last
        // of its 2 blocks is set to a full one; a count of 0 there would be wrong.
        uint32_t blocks = words / kBlockWords;
        uint32_t rest = words % kBlockWords;
        if (rest == 0)
            rest = kBlockWords;
        else
            ++blocks;
        // More blocks would overrun the descriptor area, so the transfer is cut to 655350 words.
        if (blocks > kMaxBlocks) {
            blocks = kMaxBlocks;
            rest = kBlockWords;
        }
        cache_flush();
        const uint32_t memory = board_address(start);
        const uint32_t table = board_address(m_pDescriptors);
        for (uint32_t i = 0; i < blocks; ++i) {
            uint8_t* d = m_pDescriptors + 20 * i;
            const bool last = i + 1 == blocks;
            // A descriptor holds the control word, the source, a zero word, a flag, the word count
            // and the address of the next descriptor. The 0x8000 flag and the next address are set
            // on all but the last one, which ends the chain.
            put_be32(d, kChannelControl);
            put_be32(d + 4, memory + i * 0x3FFFCu);
            put_be32(d + 8, 0);
            put_be16(d + 12, last ? 0 : 0x8000);
            put_be16(d + 14, static_cast<uint16_t>(last ? rest : kBlockWords));
            put_be32(d + 16, last ? 0 : table + 20 * (i + 1));
        }
        reg_write16(kFrameDmaGate, 0);
        dcr_write(DMA0_SG0, table);
        dcr_write(DMA0_SGC, 0x8000);
        dcr_write(DMA0_SGC, 0x80008000u);
        mon_pioset(0, 18);
        reg_write16(kFrameDmaGate, 1);
        reg_write32(kSdMarker, 0xFFFFFFFFu);
        m_nDMAState = 1;
    }
    g_nCount = 0;
    return 1;
}

// Starts one transfer of at most 65535 words and returns without waiting. Kind 1 uses channel 1,
// as ConfigureWEXO does; other kinds use channel 0. m_nDMAState is left to the caller, so DMABusy
// does not follow a transfer on channel 1.
void CDisplayDriver::DMA_Xfer(uint8_t* source, uint32_t words, uint8_t kind, uint8_t)
{
    const bool one = kind == 1;
    reg_write16(kFrameDmaGate, 0);
    dcr_write(DMA0_SR, one ? 0x40000000u : 0x80000000u);
    // The channel reads memory and not the data cache, so bytes just written have to be flushed
    // out first.
    cache_flush();
    dcr_write(one ? DMA0_SA1 : DMA0_SA0, board_address(source));
    dcr_write(one ? DMA0_CT1 : DMA0_CT0, words);
    dcr_write(DMA0_SR, one ? 0x44444440u : 0x88888880u);
    // The control word goes last because it starts the channel, which by then needs its source and
    // count.
    dcr_write(one ? DMA0_CR1 : DMA0_CR0, kChannelControl);
    mon_pioset(0, 18);
    reg_write16(kFrameDmaGate, 1);
    reg_write32(kSdMarker, 0xFFFFFFFFu);
}

// Tells whether the last frame is still going out and, once it is not, resets the logic and
// returns the state to -1. After 180 busy answers the transfer is treated as finished, so a stuck
// channel cannot hold up the caller for good. The limit counts calls, so the time it allows
// depends on how often the caller polls.
bool CDisplayDriver::DMABusy()
{
    if (!m_bDMAEnabled)
        return false;
    if (m_nDMAState == 1) {
        // The two states test opposite senses: 0x80 set means that a chain is still running, while
        // 0x80000000 set means that a single transfer is done.
        if ((dcr_read(DMA0_SR) & 0x80u) && g_nPolls < kBusyPolls) {
            ++g_nPolls;
            return true;
        }
        reset_logic();
        g_nPolls = 0;
    } else if (m_nDMAState == 0) {
        if (!(dcr_read(DMA0_SR) & 0x80000000u) && g_nPolls < kBusyPolls) {
            ++g_nPolls;
            return true;
        }
        g_nPolls = 0;
        reg_write32(kSdMarker, 0);
        reset_logic();
    }
    m_nDMAState = -1;
    return false;
}

// Sets the level in the control register, in both link headers and in the per-face bytes of the
// sign section. Line type T gives the level in percent, scaled to 0 to 255: 50 becomes 127. Such a
// level must not exceed 100, or the result wraps in its byte.
void CDisplayDriver::SetBrightness(uint8_t level)
{
    if (m_DiagnosticsAPP.m_nDisplayLineType == 'T')
        level = static_cast<uint8_t>(level * 255 / 100);
    // The flag lets the first call through even when it asks for 0, the start value of
    // g_nLastBrightness.
    if (g_bBrightnessWritten && level == g_nLastBrightness)
        return;
    {
        CDisplayDriverLock lock(*this);
        reg_write16(kControl, static_cast<uint16_t>((reg_read16(kMemoryMap) & 0xFF00u) | level));
        Set_Cadrune4_Dimming(level);
        // Only the copy in memory changes here; unlike SetGamma with toSections, no ConfigureWEXO
        // follows.
        if (m_pWexo) {
            uint8_t* sign = m_pWexo->bytes;
            const uint16_t faces = wexo_face_count(sign);
            for (uint16_t f = 0; f < faces; ++f)
                sign[0x18 + f] = level;
        }
    }
    g_nLastBrightness = level;
    g_bBrightnessWritten = true;
}

// The register takes gamma in hundredths, the per-face bytes in tenths: 220 is stored there as 22.
void CDisplayDriver::SetGamma(uint16_t gamma, bool toSections)
{
    {
        CDisplayDriverLock lock(*this);
        reg_write16(kGamma, gamma);
        if (toSections && m_pWexo) {
            uint8_t* sign = m_pWexo->bytes;
            const uint16_t faces = wexo_face_count(sign);
            for (uint16_t f = 0; f < faces; ++f)
                sign[0x2A + f] = static_cast<uint8_t>(gamma / 10);
        }
    }
    // Called after the lock block has ended, because ConfigureWEXO has to start its transfer
    // without the mutex.
    if (toSections)
        ConfigureWEXO();
}

void CDisplayDriver::SetModuleID(char* id)
{
    if (!id)
        return;
    // Without a dash strcspn gives the whole length. The limit leaves the last byte zero, so the
    // name stays terminated.
    size_t len = strcspn(id, "-");
    if (len > sizeof m_szVersion - 1)
        len = sizeof m_szVersion - 1;
    memset(m_szVersion, 0, sizeof m_szVersion);
    memcpy(m_szVersion, id, len);
    if (strncmp(id, "KX27594.RBF-003", 15) == 0) {
        m_nModuleType = static_cast<uint8_t>((reg_read16(kModuleTypeRegister) >> 9) & 0x0F);
    } else {
        const char* dash = strchr(id, '-');
        if (dash)
            m_nModuleType = static_cast<uint8_t>(m_nModuleType | (atoi(dash + 1) & 0xFF));
    }
}

// Groups the high byte of the clock register: the listed values from 30 to 50 count as 30, those
// from 60 to 110 as 60, anything else as 120.
int CDisplayDriver::GetRefreshRate()
{
    switch (reg_read16(kClock) >> 8) {
    case 30: case 40: case 50:
        return 30;
    case 60: case 70: case 80: case 90: case 100: case 110:
        return 60;
    }
    return 120;
}

// Mode 1 selects one face, mode 0 goes back to normal display, and other modes do nothing. face
// counts from 0 while Set_2x14_Face_Cal_Enable counts from 1 and treats 0 as no face, hence face +
// 1. Called from a thread, this sleeps 50 ticks for the frame type, and in mode 1 another 20 when
// the selection changes.
void CDisplayDriver::Set_Display_Mode(uint16_t mode, uint8_t face)
{
    if (mode == 0) {
        SetWexoDisplayMode(0, 0);
        Set_Cadrune4_Frame_Type(0xFFFF);
        Set_2x14_Frame_Type(0);
    } else if (mode == 1) {
        SetWexoDisplayMode(1, face);
        Set_Cadrune4_Frame_Type(0x211);
        Set_2x14_Frame_Type(255);
        Set_2x14_Face_Cal_Enable(static_cast<uint16_t>(face + 1));
        Mark_2x14_Face_Num_Cal_Invalid(face);
    }
}

void CDisplayDriver::Set_2x14_Frame_Type(uint16_t type)
{
    CDisplayDriverLock lock(*this);
    reg_write16(kFrameType, type);
}

// Selects a face counted from 1: one bit in the enable register, 0x0004 for 3, and only that link
// output switched on. 255 switches all four outputs off; other values outside 1 to 4 switch them
// all on. A repeated selection returns at once, so the calibration is not loaded again.
void CDisplayDriver::Set_2x14_Face_Cal_Enable(uint16_t n)
{
    if (static_cast<int32_t>(n) == m_nFaceCalSelection)
        return;
    m_nFaceCalSelection = n;
    {
        CDisplayDriverLock lock(*this);
        reg_write16(kFaceCalEnable, static_cast<uint16_t>(n >= 1 && n <= 4 ? 1u << (n - 1) : 0u));
        for (uint32_t r = 0; r < 4; ++r) {
            const uint32_t address = kForwardOutputs + 4 * r;
            // Outputs 0 and 1 start from the words of the translation table and keep their address
            // bits; outputs 2 and 3 start from 0. Only the on bit 0x01000000 is then changed.
            uint32_t v = m_Translation.m_nForwardOutput[r < 2 ? r : 0];
            if (r >= 2)
                v = 0;
            bool on;
            if (n >= 1 && n <= 4)
                on = r + 1 == n;
            else
                on = n != 255;
            v = on ? (v | 0x01000000u) : (v & ~0x01000000u);
            reg_write32(address, v);
        }
    }
    // The lock has been released, so other threads can use the driver during the wait and the
    // loading of the calibration.
    sleep_ticks(20);
    if (n != 0 && n != 255) {
        char name[40];
        snprintf(name, sizeof name, "FACE%d\\%s", n - 1, "INTENSITY.BIN");
        g_Display.m_Calibrate.LoadCalFile(name, false, true);
    }
}

void CDisplayDriver::Write_2x14_All_Face_Cal_Invalid()
{
    m_nFaceCalValidMask = 0;
    CDisplayDriverLock lock(*this);
    reg_write16(kFaceCalValid, m_nFaceCalValidMask);
}

void CDisplayDriver::Mark_2x14_Face_Num_Cal_Valid(uint16_t face)
{
    // The mask has 16 bits, one per face, so a higher number has no place in it and is ignored.
    if (face > 15)
        return;
    m_nFaceCalValidMask = static_cast<uint16_t>(m_nFaceCalValidMask | (1u << face));
    CDisplayDriverLock lock(*this);
    reg_write16(kFaceCalValid, m_nFaceCalValidMask);
}

void CDisplayDriver::Mark_2x14_Face_Num_Cal_Invalid(uint16_t face)
{
    if (face > 15)
        return;
    m_nFaceCalValidMask = static_cast<uint16_t>(m_nFaceCalValidMask & ~(1u << face));
    CDisplayDriverLock lock(*this);
    reg_write16(kFaceCalValid, m_nFaceCalValidMask);
}

bool CDisplayDriver::Cadrune4_ID_Enable()
{
    // The unsigned subtraction tests for a top byte of 0x5A in one comparison: 0x5A000001 gives 1
    // and passes, while 0 wraps to 0xA6000000 and fails.
    return reg_read32(kLinkControl) - 0x5A000000u < 0x01000000u;
}

// The written value is kept in m_nLinkControl because reads of this address are tested for the
// marker in Cadrune4_ID_Enable. The four switches below each change one bit of the kept value.
void CDisplayDriver::WriteControl(uint32_t value)
{
    CDisplayDriverLock lock(*this);
    m_nLinkControl = value;
    reg_write32(kLinkControl, m_nLinkControl);
}

// Both bits are off switches: a set bit 1 disables gamma and a set bit 0 the pseudo-random
// function, so enabling means clearing.
void CDisplayDriver::Enable_Gamma() { WriteControl(m_nLinkControl & ~2u); }
void CDisplayDriver::Disable_Gamma() { WriteControl(m_nLinkControl | 2u); }
void CDisplayDriver::Enable_Cadrune4_Psuedo_Random() { WriteControl(m_nLinkControl & ~1u); }
void CDisplayDriver::Disable_Cadrune4_Psuedo_Random() { WriteControl(m_nLinkControl | 1u); }

int CDisplayDriver::Interleave_Init(uint32_t a, uint32_t b, uint32_t c)
{
    CDisplayDriverLock lock(*this);
    reg_write32(kInterleave, a);
    reg_write32(kInterleave + 4, b);
    reg_write32(kInterleave + 8, c);
    return 0;
}

void CDisplayDriver::UseCadrune4ColorCorrection(CConfigFile& config)
{
    const _CDRN4_SIGN_CONFIG& c = config.m_Config.m_Cdrn4;
    // The inner cast to uint16_t stops sign extension: 1 and -1 give 0x0001FFFF, whereas a plain
    // conversion of -1 would fill the upper half with ones.
    auto pair = [](int16_t a, int16_t b) {
        return static_cast<uint32_t>(static_cast<uint16_t>(a)) << 16 | static_cast<uint16_t>(b);
    };
    CDisplayDriverLock lock(*this);
    // Nine coefficients fill four and a half registers; the lower half of the last one is sent as
    // 0.
    reg_write32(kColourCorrection, pair(c.ccrr, c.ccrg));
    reg_write32(kColourCorrection + 4, pair(c.ccrb, c.ccgr));
    reg_write32(kColourCorrection + 8, pair(c.ccgg, c.ccgb));
    reg_write32(kColourCorrection + 12, pair(c.ccbr, c.ccbg));
    reg_write32(kColourCorrection + 16, pair(c.ccbb, 0));
}

// Sends the module-architecture block of the global configuration. It works on an aligned copy of
// its own, so the byte swaps below do not alter the configuration.
void CDisplayDriver::ConfigureWEXO()
{
    CWatchdogPause watchdog;
    {
        CDisplayDriverLock lock(*this);
        if (!g_pWexoArea) {
            g_pWexoArea = static_cast<uint8_t*>(calloc(1, kWexoBytes + 4));
            g_pWexoBuffer = align4(g_pWexoArea);
        }
        // Known again to a board that was restarted.
        board_memory_register("module-architecture block", g_pWexoBuffer, kWexoBytes);
        memcpy(g_pWexoBuffer, g_ConfigFile.m_Config.m_Wexo, kWexoBytes);
        uint8_t* sign = g_pWexoBuffer + WEXO_HALF_SIZE;
        auto swap_pairs = [](uint8_t* p, unsigned bytes) {
            for (unsigned i = 0; i + 1 < bytes; i += 2) {
                uint8_t t = p[i];
                p[i] = p[i + 1];
                p[i + 1] = t;
            }
        };
        // These per-face bytes go out with each pair exchanged: 10 20 30 40 becomes 20 10 40 30.
        // The field at 0x18 occurs in the sign section and again in each of the 16 records of 104
        // bytes that start at 0x72.
        swap_pairs(sign + 0x18, 16);
        swap_pairs(sign + 0x2A, 16);
        for (unsigned r = 0; r < 16; ++r)
            swap_pairs(sign + 0x72 + 104 * r + 0x18, 16);
    }
    // The transfer sets a monitor output: never with the driver mutex held.
    DMA_Xfer(g_pWexoBuffer, kWexoBytes / 4, 1);
}

// Sets the mode byte and the face mask, then sends the block. Faces 0 to 7 are bits of byte 0x10
// and faces 8 to 15 bits of byte 0x12: mode 1 with face 9 writes 0x02 to 0x12, while another mode
// with ten faces sets 0xFF in 0x10 and 0x03 in 0x12.
void CDisplayDriver::SetWexoDisplayMode(uint8_t mode, uint8_t face)
{
    {
        CDisplayDriverLock lock(*this);
        uint8_t* sign = m_pWexo ? m_pWexo->bytes : g_ConfigFile.m_Config.GetWexoSignConfig()->bytes;
        if (mode == 1) {
            const unsigned at = face < 8 ? 0x10 : 0x12;
            sign[at] = static_cast<uint8_t>(1u << (face % 8));
        } else {
            const uint16_t faces = wexo_face_count(sign);
            for (uint16_t f = 0; f < faces; ++f)
                sign[f < 8 ? 0x10 : 0x12] |= static_cast<uint8_t>(1u << (f % 8));
        }
        sign[0x0E] = mode;
    }
    ConfigureWEXO();
}

// ---- module-link headers ----

int CDisplayDriver::Write_Cadrune4_Header(uint8_t port)
{
    // The lock spans the whole sequence; a second writer in between would mix two headers in the
    // same data register.
    CDisplayDriverLock lock(*this);
    const uint16_t* h = m_Headers[port & 3].words;
    // The upper half selects the port and the lower half the step: port 1 starts with 0x00020001
    // and ends with 0x00020002.
    m_nHeaderControl = ((1u << (port & 3)) << 16) | 1u;
    reg_write32(kHeaderControl, m_nHeaderControl);
    // The words pass through one register in ascending order, so only their position identifies
    // them. Word 20, where Calculate_Output_Config keeps the module count, is not sent, and word
    // 21 follows 19 directly.
    for (int i = 0; i < CDRN4_HEADER::kWords; ++i) {
        if (i != 20)
            reg_write32(kHeaderData, h[i]);
    }
    m_nHeaderControl = (m_nHeaderControl & 0xFFFF0000u) | 2u;
    reg_write32(kHeaderControl, m_nHeaderControl);
    return 0;
}

// Brings written headers into use by setting the lower half to 4 and then clearing the register.
// It relies on the port bits left by the last Write_Cadrune4_Header, so it has to follow one.
void CDisplayDriver::Bankswap_Cadrune4_Header()
{
    CDisplayDriverLock lock(*this);
    m_nHeaderControl = (m_nHeaderControl & 0xFFFF0000u) | 4u;
    reg_write32(kHeaderControl, m_nHeaderControl);
    m_nHeaderControl = 0;
    reg_write32(kHeaderControl, m_nHeaderControl);
}

void CDisplayDriver::Syncronize_Cadrune4_Dual_Port()
{
    CDisplayDriverLock lock(*this);
    Write_Cadrune4_Header(0);
    Write_Cadrune4_Header(1);
    Bankswap_Cadrune4_Header();
}

// Copies one row of kSpeeds into the headers. 255 is replaced by 240, and a speed without a row,
// such as 100, uses the row for 60. m_nAppliedLinkSpeed gets the speed really used, which the MAC
// sees through its pointer. Only memory changes; the link logic gets the values with the next
// Syncronize_Cadrune4_Dual_Port.
void CDisplayDriver::SetCadrune4SpeedRegisters()
{
    CDisplayDriverLock lock(*this);
    if (m_nConfiguredLinkSpeed == 255)
        m_nConfiguredLinkSpeed = 240;
    const SpeedRow* row = &kSpeeds[2];
    for (const SpeedRow& r : kSpeeds) {
        if (r.speed == m_nConfiguredLinkSpeed)
            row = &r;
    }
    m_nAppliedLinkSpeed = row->speed;
    for (CDRN4_HEADER& h : m_Headers) {
        h.words[7] = row->frameRate;
        h.words[9] = row->bankswapDelay;
        h.words[12] = row->crcPackets;
    }
}

// Works out the speed with the same fallback to 60, because the default frame type depends on it:
// 2 at speed 50, otherwise 1. Set_Cadrune4_Frame_Type uses this default when it is given 0xFFFF.
void CDisplayDriver::SetDynamicCadrune4Registers()
{
    CDisplayDriverLock lock(*this);
    if (m_nConfiguredLinkSpeed == 255)
        m_nConfiguredLinkSpeed = 240;
    uint8_t applied = 60;
    for (const SpeedRow& r : kSpeeds) {
        if (r.speed == m_nConfiguredLinkSpeed)
            applied = r.speed;
    }
    m_nDefaultFrameType = applied == 50 ? 2 : 1;
    for (CDRN4_HEADER& h : m_Headers)
        h.words[5] = m_nDefaultFrameType;
    SetCadrune4SpeedRegisters();
}

// Word 8 takes the level in both bytes: 0x33 becomes 0x3333.
int CDisplayDriver::Set_Cadrune4_Dimming(uint8_t level)
{
    CDisplayDriverLock lock(*this);
    m_Headers[0].words[8] = m_Headers[1].words[8] = static_cast<uint16_t>(level << 8 | level);
    Syncronize_Cadrune4_Dual_Port();
    return 0;
}

// Changes the frame type of both ports, with link gamma off for type 0x211 and on for the others.
// Gamma goes off before the new headers are sent, but comes on only after they are sent and 50
// ticks have passed. The wait is outside the lock, so it does not hold up other threads.
int CDisplayDriver::Set_Cadrune4_Frame_Type(uint16_t type)
{
    if (type == 0xFFFF)
        type = m_nDefaultFrameType;
    {
        CDisplayDriverLock lock(*this);
        m_Headers[0].words[5] = m_Headers[1].words[5] = type;
        if (type == 0x211)
            Disable_Gamma();
        Syncronize_Cadrune4_Dual_Port();
    }
    sleep_ticks(50);
    if (type != 0x211)
        Enable_Gamma();
    return 0;
}

// Word 27 of port 0 carries the face in its high byte and 0xFF for on: face 2 gives 0x02FF here
// and 0x0200 in Disable_Fans.
void CDisplayDriver::Enable_Fans(uint8_t face)
{
    CDisplayDriverLock lock(*this);
    m_Headers[0].words[27] = static_cast<uint16_t>(face << 8 | 0xFF);
    Syncronize_Cadrune4_Dual_Port();
}

void CDisplayDriver::Disable_Fans(uint8_t face)
{
    CDisplayDriverLock lock(*this);
    m_Headers[0].words[27] = static_cast<uint16_t>(face << 8);
    Syncronize_Cadrune4_Dual_Port();
}

void CDisplayDriver::Print_Cadrune4_Header(uint8_t port)
{
    // Printing from a copy keeps slow console output from holding the mutex, and the printed words
    // all belong to one state of the header.
    CDRN4_HEADER copy;
    {
        CDisplayDriverLock lock(*this);
        copy = m_Headers[port & 3];
    }
    mon_printf("Header Port[%d]\n\r", port);
    for (int i = 0; i < CDRN4_HEADER::kWords; ++i) {
        if (kHeaderLabels[i])
            mon_printf(kHeaderLabels[i], copy.words[i]);
    }
}

void CDisplayDriver::PrintCadrune4Headers()
{
    Print_Cadrune4_Header(0);
    Print_Cadrune4_Header(1);
}
