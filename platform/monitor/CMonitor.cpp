/*
 * Joins the monitor's parts in one global object and offers them twice: to the firmware as the
 * function table kTable, reached through monEntry, and to the host program as the MonHost
 * functions. The table functions pass their calls on to the console, shell, settings, tfs, rtc,
 * watchdog or board. MonHostInit must succeed before monEntry gives out the table; it opens the
 * stores, loads the clock, maps the entry word and runs the start-up script. A run ends in Stop,
 * which records the reason and leaves the kernel; MonHostShutdown releases the parts.
 */
#include "CMonitor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>

#include "board_host.h"
#include "can_bus.h"
#include "can_nodes.h"
#include "HostFile.h"
#include "tx_host.h"

CMonitor g_Monitor;

CMonitor::CMonitor()
    : shell(*this), stopReason(MON_STOP_NONE), stopArgument(0), flashProtection(-1), pio{{0}, {0}}, baud{{0}, {0}}
{
}

namespace {

// Reads 0 until the kernel runs, so a clock loaded before then stands still and starts counting
// with the kernel.
uint64_t NowNs() { return tx_host_booted() ? tx_host_now_ns() : 0; }

// Every call into the monitor is a scheduling point of the kernel.
inline void Enter() { tx_host_preemption_point(); }

const char* StopText(MonStopReason r)
{
    switch (r) {
    case MON_STOP_RESTART: return "restart";
    case MON_STOP_APPEXIT: return "application exit";
    case MON_STOP_WATCHDOG: return "watchdog";
    default: return "stop";
    }
}

// ---- console --------------------------------------------------------------

int MonVprintf(const char* format, va_list args)
{
    Enter();
    return g_Monitor.console.VPrintf(format, args);
}

int MonPrintf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = MonVprintf(format, ap);
    va_end(ap);
    return n;
}

int MonPutchar(int c)
{
    Enter();
    char ch = static_cast<char>(c);
    g_Monitor.console.Write(&ch, 1);
    return c & 0xFF;
}

int MonGetchar()
{
    for (;;) {
        Enter();
        int c = g_Monitor.console.Poll();
        if (c >= 0) return c;
        // Only a kernel thread can wait; elsewhere nothing would ever arrive.
        if (!tx_host_in_thread()) return -1;
        // Sleeps 1 ms (the delay is in nanoseconds) between polls, so other threads can run
        // meanwhile.
        tx_host_poll_delay(1000000);
    }
}

int MonGotachar()
{
    Enter();
    return g_Monitor.console.CharWaiting() ? 1 : 0;
}

// Knows one operation, the output hook; a null arg1 takes the hook off, and other operations get
// -1.
int MonCom(int operation, void* arg1, void*, void*)
{
    Enter();
    if (operation == MON_COM_OUTPUT_HOOK) {
        g_Monitor.console.SetHook(reinterpret_cast<int (*)(int)>(arg1));
        return 0;
    }
    return -1;
}

int MonCominit(int port, long baudRate, int dataBits, unsigned long options)
{
    Enter();
    return g_Monitor.SetLine(port, baudRate, dataBits, options);
}

int MonAddcommand(const monCommand* table)
{
    Enter();
    return g_Monitor.shell.AddTable(table);
}

int MonDocommand(const char* line, int verbose)
{
    Enter();
    return g_Monitor.shell.Run(line, verbose);
}

// ---- settings -------------------------------------------------------------

char* MonGetenv(const char* name)
{
    Enter();
    // The text belongs to CMonSettings and the cast only fits the table's type. Writing through
    // the pointer would change the setting without m_lock and without saving it.
    return const_cast<char*>(g_Monitor.settings.Get(name));
}

int MonSetenv(const char* name, const char* value)
{
    Enter();
    return g_Monitor.settings.Set(name, value);
}

// ---- flash file system ----------------------------------------------------

tfshdr* MonTfsstat(const char* name)
{
    Enter();
    return g_Monitor.tfs.Stat(name);
}

tfshdr* MonTfsnext(tfshdr* previous)
{
    Enter();
    return g_Monitor.tfs.Next(previous);
}

int MonTfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size)
{
    Enter();
    return g_Monitor.tfs.Add(name, info, flags, data, size);
}

int MonTfsipmod(const char* name, const unsigned char* data, int offset, int size)
{
    Enter();
    return g_Monitor.tfs.IpMod(name, data, offset, size);
}

int MonTfsunlink(const char* name)
{
    Enter();
    return g_Monitor.tfs.Unlink(name);
}

// Gives no open handle: the whole file goes into buffer, which must be large enough, and the
// result is ReadWhole's count or negative error.
int MonTfsopen(const char* name, long mode, unsigned char* buffer)
{
    Enter();
    return g_Monitor.tfs.ReadWhole(name, mode, buffer);
}

long MonTfsctrl(int request, long arg1, long arg2)
{
    Enter();
    return g_Monitor.tfs.Ctrl(request, arg1, arg2);
}

int MonTfschange(int client)
{
    Enter();
    return g_Monitor.tfs.Change(client);
}

// ---- watchdog, restart ----------------------------------------------------

int MonWatchdog()
{
    Enter();
    g_Monitor.watchdog.Feed();
    return 0;
}

int MonWatchdog2()
{
    // Interrupt-safe: one atomic store, no lock.
    g_Monitor.watchdog.Feed();
    return 0;
}

int MonEnawatchdog(int on)
{
    Enter();
    return g_Monitor.watchdog.Enable(on);
}

// CMonWatchdog calls this when a period passes without a feed. WriteDevice goes round the output
// hook, so the message does not run firmware code, and sizeof text - 1 leaves out the terminator.
// Stop does not return.
void WatchdogBite()
{
    static const char text[] = "\r\nWatchdog timeout: board restart\r\n";
    g_Monitor.console.WriteDevice(text, sizeof text - 1);
    g_Monitor.Stop(MON_STOP_WATCHDOG, 0);
}

void MonRestart(int how)
{
    Enter();
    g_Monitor.Stop(MON_STOP_RESTART, how);
}

void MonAppexit(int status)
{
    Enter();
    g_Monitor.Stop(MON_STOP_APPEXIT, status);
}

// ---- clock and board ------------------------------------------------------

int MonGettime(struct tm* t)
{
    Enter();
    return g_Monitor.rtc.Get(t, NowNs());
}

int MonSettime(struct tm* t)
{
    Enter();
    return g_Monitor.rtc.Set(t, NowNs());
}

int MonEnads(int on)
{
    Enter();
    int old = g_Monitor.rtc.EnableDaylightRule(on);
    // EnableDaylightRule changes memory only, so the rule is written here and the next Load finds
    // it.
    g_Monitor.rtc.Save(NowNs());
    return old;
}

int MonAddress()
{
    Enter();
    return static_cast<int>(board_config_int("address_switch", 0) & 0xFF);
}

int MonGettemp()
{
    Enter();
    return static_cast<int>(board_config_int("board_temperature", 25));
}

char* MonVersion()
{
    Enter();
    return const_cast<char*>(g_Monitor.versionText.c_str());
}

char* MonQorversion()
{
    Enter();
    return const_cast<char*>(g_Monitor.qorVersionText.c_str());
}

unsigned long MonGetdcr(int dcr)
{
    Enter();
    return dcr_read(static_cast<uint32_t>(dcr));
}

void MonSetdcr(int dcr, unsigned long value)
{
    Enter();
    dcr_write(static_cast<uint32_t>(dcr), static_cast<uint32_t>(value));
}

// Sets or clears one bit with an atomic read-modify-write, so threads working on other bits of the
// port lose nothing; bit 3 uses the mask 0x08. The range check comes first because a shift by 32
// or more is undefined.
int PioChange(int port, int bit, bool set)
{
    Enter();
    if (port < 0 || port > 1 || bit < 0 || bit > 31) return -1;
    if (set) g_Monitor.pio[port].fetch_or(1u << bit);
    else g_Monitor.pio[port].fetch_and(~(1u << bit));
    return 0;
}

int MonPioset(int port, int bit) { return PioChange(port, bit, true); }
int MonPioclr(int port, int bit) { return PioChange(port, bit, false); }

const uint32_t kCs3Register = 0xF0200000u;

unsigned short MonReadnwriteCS3(int read, unsigned short value)
{
    Enter();
    if (read) return *board_cs3_shadow();
    // The board keeps its shadow in step with every write of the register.
    reg_write16(kCs3Register, value);
    return value;
}

unsigned short* MonGetCS3ptr()
{
    Enter();
    return board_cs3_shadow();
}

int MonProgepld(const char* filename)
{
    Enter();
    tfshdr* h = g_Monitor.tfs.Stat(filename);
    if (h == nullptr) return 0;
    if (h->flags & TFS_CPRS) {
        std::unique_ptr<unsigned char[]> image(new unsigned char[h->rawsize ? h->rawsize : 1]);
        int n = g_Monitor.tfs.ReadWhole(filename, TFS_WHOLEFILE, image.get());
        if (n <= 0) return 0;
        return board_program_logic(filename, image.get(), static_cast<size_t>(n)) ? 1 : 0;
    }
    // Uncompressed data lies right behind the header, so it is used in place without a copy.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(h) + h->hdrsize;
    return board_program_logic(filename, data, h->filsize) ? 1 : 0;
}

// ---- CAN ------------------------------------------------------------------

int MonCaninit(int mode, int bitrate, int queue)
{
    Enter();
    return board_can_bus().ControllerInit(mode, bitrate, queue);
}

int MonCantx(unsigned long identifier, int flag, int length, const unsigned char* data)
{
    Enter();
    // A frame carries up to 8 bytes and an identifier of up to 29 bits. data may be null only for
    // length 0.
    if (length < 0 || length > 8 || (length > 0 && data == nullptr) || identifier > 0x1FFFFFFFul) return -1;
    CanFrame f;
    f.identifier = static_cast<uint32_t>(identifier);
    f.flag = static_cast<uint8_t>(flag != 0);
    f.length = static_cast<uint8_t>(length);
    if (length) memcpy(f.data, data, static_cast<size_t>(length));
    return board_can_bus().ControllerSend(f) ? 0 : -1;
}

// Returns 1 with a frame and 0 when there is none. Null result pointers are skipped; data needs
// room for as many bytes as the frame's length.
int MonCanrx(unsigned long* identifier, unsigned char* flag, unsigned char* length, unsigned char* data)
{
    Enter();
    CanFrame f;
    if (!board_can_bus().ControllerReceive(f)) return 0;
    if (identifier) *identifier = f.identifier;
    if (flag) *flag = f.flag;
    if (length) *length = f.length;
    if (data) memcpy(data, f.data, f.length);
    return 1;
}

// The entries are matched to the fields of monInterface by position. Two functions of the same
// type, such as MonPioset and MonPioclr, could be swapped without a compile error.
const monInterface kTable = {
    MonPrintf,     MonVprintf,    MonPutchar,    MonGetchar,   MonGotachar,      MonCom,
    MonCominit,    MonAddcommand, MonDocommand,  MonGetenv,    MonSetenv,        MonTfsstat,
    MonTfsnext,    MonTfsadd,     MonTfsipmod,   MonTfsunlink, MonTfsopen,       MonTfsctrl,
    MonTfschange,  MonWatchdog,   MonWatchdog2,  MonEnawatchdog, MonRestart,     MonAppexit,
    MonGettime,    MonSettime,    MonEnads,      MonAddress,   MonGettemp,       MonVersion,
    MonQorversion, MonGetdcr,     MonSetdcr,     MonPioset,    MonPioclr,        MonReadnwriteCS3,
    MonGetCS3ptr,  MonProgepld,   MonCaninit,    MonCantx,     MonCanrx,
};

// ---- the entry word ---------------------------------------------------------

uint32_t EntryWordRead(void*, uint32_t offset, unsigned width)
{
    uint32_t word = MON_ENTRY_ADDRESS;
    if (width == 4) return word;
    // Offset 0, width 2 shifts by 16 and gives the upper half; offset 3, width 1 shifts by 0 and
    // gives the last byte.
    unsigned shift = (4 - offset - width) * 8;   // big-endian bytes
    return (word >> shift) & (width == 2 ? 0xFFFFu : 0xFFu);
}

void EntryWordWrite(void*, uint32_t offset, unsigned, uint32_t value)
{
    board_fault("write of 0x%08X to the monitor's read-only word at 0x%08X", value, MON_ENTRY_WORD + offset);
}

const board_device_ops kEntryOps = {EntryWordRead, EntryWordWrite};

// Creates each level in turn: a/b/c makes a, then a/b, then a/b/c. Searching from pos + 1 steps
// over a leading slash. mkdir also reports EEXIST for a plain file, so the final stat checks that
// the path is a folder.
bool MakeFolder(const std::string& path)
{
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The monitor's boot loader: the factory version (the board description's
// "monitor_version" over the built-in one), or the loader the firmware
// stored as "KX60418.BIN" ("R7BOOTLD", then its version text in a 64-byte
// field), taken at this start and kept in the board folder from then on.
const char kLoaderFile[] = "KX60418.BIN";
const char kLoaderMagic[] = "R7BOOTLD";
const size_t kLoaderVersionField = 64;

// Gives the first line of the file without its line end, up to 255 characters. A missing file
// gives an empty text, which ChooseLoaderVersion takes as no kept version.
std::string ReadText(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return "";
    char line[256] = "";
    if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    fclose(f);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The version comes from the stored loader file first, then from the kept text, then from
// monitor_version and last from the configuration that MonHostInit has already put into
// versionText. The file system must be open.
void ChooseLoaderVersion(CMonitor& m, const std::string& folder)
{
    const char* factory = board_config_text("monitor_version");
    if (factory != nullptr && *factory) m.versionText = factory;
    const std::string kept = folder + "/bootloader.txt";
    std::string text = ReadText(kept);
    tfshdr* h = m.tfs.Stat(kLoaderFile);
    // 8 magic bytes without the terminator plus 64 give 72, the least a file must hold before the
    // reads below.
    const size_t header = sizeof kLoaderMagic - 1 + kLoaderVersionField;
    if (h != nullptr && !(h->flags & TFS_CPRS) && h->filsize >= header) {
        const char* data = reinterpret_cast<const char*>(h) + h->hdrsize;
        if (memcmp(data, kLoaderMagic, sizeof kLoaderMagic - 1) == 0) {
            const char* field = data + sizeof kLoaderMagic - 1;
            std::string stored(field, strnlen(field, kLoaderVersionField));
            if (!stored.empty() && stored != text) {
                text = stored;
                WriteFileAtomic(kept, text + "\n");
            }
        }
    }
    if (!text.empty()) {
        m.versionText = text;
        // The last word becomes the short version: a text ending in " 2.5" gives "Version 2.5".
        // Without a blank the whole text is used.
        size_t space = text.rfind(' ');
        m.qorVersionText = "Version " + text.substr(space == std::string::npos ? 0 : space + 1);
    }
}

}  // namespace

// Programs a UART through its registers; MonCominit and the shell's idev baud end up here. Bad
// arguments are refused before the first register write, so the line keeps its setting. Any port
// other than 0 means the second UART.
int CMonitor::SetLine(int port, long baudRate, int dataBits, unsigned long options)
{
    const unsigned long kComInterrupts = 0x100;
    if (baudRate < 50 || baudRate > 921600 || dataBits < 5 || dataBits > 8) return -1;
    uint32_t base = port == 0 ? 0xEF600300u : 0xEF600400u;
    long clock = board_config_int("uart_clock_hz", 11059200);
    // Adding half the denominator rounds to nearest: at 11059200 Hz, 9600 baud gives 72, and
    // 460800 baud, exactly 1.5, gives 2.
    long divisor = (clock + 8 * baudRate) / (16 * baudRate);
    if (divisor < 1) divisor = 1;
    if (divisor > 0xFFFF) return -1;
    // Option word: bits 0-3 stop bits (2: two, otherwise one), bits 4-7
    // parity (1 odd, 3 even, otherwise none); the rest is not a line setting.
    uint8_t lcr = static_cast<uint8_t>(dataBits - 5);
    if ((options & 0xF) == 2) lcr |= 0x04;
    unsigned parity = (options >> 4) & 0xF;
    if (parity == 1) lcr |= 0x08;
    else if (parity == 3) lcr |= 0x18;
    // Bit 7 of the line control register turns offsets 0 and 1 into the divisor latch. It must be
    // cleared again before offset 1 is used as the interrupt enable register below.
    reg_write8(base + 3, static_cast<uint8_t>(lcr | 0x80));
    reg_write8(base + 0, static_cast<uint8_t>(divisor & 0xFF));
    reg_write8(base + 1, static_cast<uint8_t>(divisor >> 8));
    reg_write8(base + 3, lcr);
    if (options & kComInterrupts) {
        // Both registers are read first so that their other bits are kept. Without the option,
        // interrupts turned on earlier are left as they are.
        reg_write8(base + 1, static_cast<uint8_t>(reg_read8(base + 1) | 0x01));
        const uint32_t source = port == 0 ? 0x80000000u : 0x40000000u;
        dcr_write(0xC2, dcr_read(0xC2) | source);
    }
    baud[port == 0 ? 0 : 1] = baudRate;
    return 0;
}

// Order matters: the clock is saved while the kernel clock can still be read, and the reason and
// argument are stored before tx_host_exit, so the host can ask for them afterwards. Without a
// running kernel the process aborts.
void CMonitor::Stop(MonStopReason reason, int argument)
{
    rtc.Save(NowNs());
    stopArgument = argument;
    stopReason = reason;
    watchdog.Enable(0);
    if (tx_host_booted()) tx_host_exit(reason);
    fprintf(stderr, "monitor: %s requested with no kernel running\n", StopText(reason));
    abort();
}

// ---- public -----------------------------------------------------------------

extern "C" const monInterface* monEntry(uint32_t entry)
{
    return (entry == MON_ENTRY_ADDRESS && g_Monitor.up) ? &kTable : nullptr;
}

const monInterface* MonHostTable() { return &kTable; }

bool MonHostInit(const std::string& boardFolder, const MonHostConfig& config)
{
    if (g_Monitor.up) MonHostShutdown();
    CMonitor& m = g_Monitor;
    if (!MakeFolder(boardFolder)) return false;
    m.config = config;
    m.folder = boardFolder;
    m.versionText = config.version;
    m.qorVersionText = config.qorVersion;
    // Cleared at start, not in MonHostShutdown, so the reason of the last run can still be read
    // after power-off.
    m.stopReason = MON_STOP_NONE;
    m.stopArgument = 0;
    m.flashProtection = -1;
    m.pio[0] = 0;
    m.pio[1] = 0;
    m.baud[0] = 0;
    m.baud[1] = 0;
    // Puts both devices back to standard output and input, so MonHostSetConsole has to be called
    // after MonHostInit, and the output of the script below goes there.
    m.console.Reset();
    m.shell.Clear();

    CTfs::Limits limits;
    limits.flash = config.flashCapacity;
    limits.protectedFlash = config.protectedCapacity;
    limits.ram = config.volatileCapacity;
    if (!m.tfs.Open(boardFolder + "/tfs", limits)) return false;

    std::vector<std::pair<std::string, std::string>> factory = {
        {"ETHERADD", CMonSettings::MakeEthernetAddress()},
        {"IPADD", config.factoryIpAddress},
        {"NETMASK", config.factoryNetmask},
        {"GIPADD", config.factoryGateway},
        {"PLATFORM", config.platform},
    };
    if (!m.settings.Load(boardFolder + "/monitor.env", factory)) {
        // up is still false, so MonHostShutdown would do nothing; the file system has to be closed
        // here.
        m.tfs.Close();
        return false;
    }
    ChooseLoaderVersion(m, boardFolder);
    // Takes effect only when rtc.txt gives no valid seconds; a factoryClock of 0 stands for the
    // host's time.
    int64_t clock = config.factoryClock ? config.factoryClock : static_cast<int64_t>(time(nullptr));
    m.rtc.Load(boardFolder + "/rtc.txt", clock, NowNs(), config.clockRunsWhileOff);

    m.watchdog.Reset();
    m.watchdog.Configure(config.watchdogPeriodNs, WatchdogBite);
    board_can_bus().Reset();
    // The GPS receiver reads the board clock unless a test sets its time.
    board_can_nodes().gps.clock = [] {
        // timegm applies no host time zone, so the result is the clock's own reading, including
        // the added hour in daylight time.
        struct tm t;
        g_Monitor.rtc.Get(&t, NowNs());
        return static_cast<int64_t>(timegm(&t));
    };
    board_can_nodes_load();
    board_unmap_registers(MON_ENTRY_WORD);
    board_map_registers("monitor entry", MON_ENTRY_WORD, 4, &kEntryOps, nullptr);
    m.up = true;

    // The start-up script carries settings into the run.
    tfshdr* rc = m.tfs.Stat("monrc");
    if (rc != nullptr && (rc->flags & TFS_SCRIPT) && !(rc->flags & TFS_CPRS)) {
        std::string text(reinterpret_cast<const char*>(rc) + rc->hdrsize, rc->filsize);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t eol = text.find_first_of("\r\n", pos);
            if (eol == std::string::npos) eol = text.size();
            std::string line = text.substr(pos, eol - pos);
            // CR LF leaves an empty line between the two characters, which is skipped. Results of
            // Run are ignored, so a failing line does not stop the script. The shell was cleared
            // above, so just the built-in commands are known here.
            pos = eol + 1;
            if (!line.empty()) m.shell.Run(line.c_str(), 0);
        }
    }
    // When the kernel is not running yet, no event is armed; the first feed on the kernel clock
    // does that.
    if (config.watchdogAtBoot) m.watchdog.Enable(1);
    return true;
}

void MonHostShutdown()
{
    CMonitor& m = g_Monitor;
    if (!m.up) return;
    if (tx_host_booted()) m.rtc.Save(NowNs());
    m.watchdog.Reset();
    // The hook and the command tables belong to the firmware and must not be used once it is gone.
    m.console.SetHook(nullptr);
    m.shell.Clear();
    m.tfs.Close();
    // The settings stay readable: a firmware thread that was in a host call
    // at power-off may still read one before the kernel stops it (the
    // values are the board's battery-backed memory); the next start loads
    // them afresh.
    board_unmap_registers(MON_ENTRY_WORD);
    m.up = false;
}

MonStopReason MonHostStopReason() { return static_cast<MonStopReason>(g_Monitor.stopReason.load()); }
int MonHostStopArgument() { return g_Monitor.stopArgument.load(); }

void MonHostSetConsole(int device, MonConsoleWriter writer, MonConsoleReader reader)
{
    g_Monitor.console.SetDevice(device, std::move(writer), std::move(reader));
}

int MonHostConsoleDevice() { return g_Monitor.console.Device(); }

void MonHostSelectConsole(int device) { g_Monitor.console.SelectDevice(device); }

long MonHostBaudRate(int port) { return g_Monitor.baud[port == 0 ? 0 : 1].load(); }

bool MonHostPio(int port, int bit)
{
    if (port < 0 || port > 1 || bit < 0 || bit > 31) return false;
    return (g_Monitor.pio[port].load() >> bit) & 1u;
}

int MonHostFlashProtection() { return g_Monitor.flashProtection.load(); }

// The lambdas outlive this call, so they take base by value. The line speed is not touched here;
// SetLine does that.
void MonHostConsoleToUart(int device, int uart)
{
    const uint32_t base = uart == 0 ? 0xEF600300u : 0xEF600400u;
    MonHostSetConsole(
        device,
        [base](const char* text, size_t length) {
            for (size_t i = 0; i < length; ++i) {
                // Wait for room in the transmitter (at most 100 ms), else drop.
                int polls = 0;
                while (!(reg_read8(base + 5) & 0x20) && polls++ < 1000) tx_host_poll_delay(100000);
                // The wait also ends on a timeout, so the ready bit is checked again.
                if (reg_read8(base + 5) & 0x20) reg_write8(base, static_cast<uint8_t>(text[i]));
            }
        },
        [base]() -> int { return (reg_read8(base + 5) & 0x01) ? reg_read8(base) : -1; });
}
