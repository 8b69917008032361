/*
 * Turns one line of text into a command call. Run checks the length, copies the line, lets Split
 * cut the copy into words and looks the first word up, first in the tables added with AddTable,
 * then among the built-in commands. The built-in handlers print through the monitor's console and
 * act on its settings, file system and UART lines, and their CMD_ codes go back to the caller of
 * Run. m_lock guards only the table list and is released before a command runs.
 */
#include "CMonShell.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CMonitor.h"

namespace {

struct Builtin {
    const char* name;
    const char* description;
    const char* usage;
};

// Feeds Help only. Run picks the handlers by its own string compares, so a new built-in command
// needs an entry here and a branch there.
const Builtin kBuiltins[] = {
    {"help", "Display command set", "[command]"},
    {"set", "Shell variable operations", "[name] [value ...]"},
    {"flash", "Flash operations", "prot {sectors} | info"},
    {"idev", "Console device set-up", "-d{0|1} console | -d{0|1} baud {rate}"},
    {"tfs", "Tiny file system", "ls | stat | cat {file}"},
};

// Accepts decimal, 0x hexadecimal and leading-zero octal (010 is 8) and refuses trailing text such
// as 12k. An oversized number is clamped by strtol, so callers check the range. On failure value
// is left untouched.
bool ParseLong(const char* text, long& value)
{
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    long v = strtol(text, &end, 0);
    if (end == nullptr || *end != '\0') return false;
    value = v;
    return true;
}

}  // namespace

// Keeps the pointer, not a copy, so the table must stay in place until Clear. Adding the same
// table again succeeds and changes nothing; a 17th table is refused.
int CMonShell::AddTable(const monCommand* table)
{
    if (table == nullptr) return -1;
    std::lock_guard<std::mutex> g(m_lock);
    for (const monCommand* t : m_tables) {
        if (t == table) return 0;
    }
    if (m_tables.size() >= kMaxTables) return -1;
    m_tables.push_back(table);
    return 0;
}

void CMonShell::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_tables.clear();
}

const monCommand* CMonShell::FindRegistered(const char* name)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (const monCommand* t : m_tables) {
        // A table ends at the entry with a null name. Tables are searched in the order they were
        // added, so the first match wins.
        for (const monCommand* c = t; c->name != nullptr; ++c) {
            if (strcmp(c->name, name) == 0) return c;
        }
    }
    return nullptr;
}

// Cuts the line in place: blanks and closing quotes become terminators and argv points into the
// line, which must outlive it. argv needs room for kMaxArgs + 1 entries because of the closing
// null.
bool CMonShell::Split(char* line, int& argc, char* argv[])
{
    argc = 0;
    char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (*p == '\0') break;
        if (argc >= kMaxArgs) return false;
        // A quote opens a group only at the start of a word. The line set A "x y" gives three
        // words, the last being x y, and "" gives an empty word.
        if (*p == '"') {
            argv[argc++] = ++p;
            while (*p && *p != '"') ++p;
            if (*p != '"') return false;
            *p++ = '\0';
            continue;
        }
        argv[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
        if (*p) *p++ = '\0';
    }
    argv[argc] = nullptr;
    return true;
}

int CMonShell::Run(const char* line, int verbose)
{
    if (line == nullptr) return CMD_LINE_ERROR;
    size_t len = strnlen(line, kMaxLine + 1);
    if (len > kMaxLine) {
        m_mon.console.Printf("Command line too long\r\n");
        return CMD_LINE_ERROR;
    }
    if (verbose) m_mon.console.Printf("%s\r\n", line);
    // Split writes into its input, so it gets a copy. The argv words point into it and are gone
    // when Run returns, so a command must copy what it wants to keep.
    std::unique_ptr<char[]> copy(new char[len + 1]);
    memcpy(copy.get(), line, len);
    copy[len] = '\0';
    int argc = 0;
    char* argv[kMaxArgs + 1];
    if (!Split(copy.get(), argc, argv)) {
        m_mon.console.Printf("Command line error\r\n");
        return CMD_LINE_ERROR;
    }
    if (argc == 0 || argv[0][0] == '#') return CMD_SUCCESS;

    // Registered tables come first, so firmware can put its own command in place of a built-in of
    // the same name.
    if (const monCommand* c = FindRegistered(argv[0])) {
        if (c->func == nullptr) return CMD_FAILURE;
        int rc = c->func(argc, argv);
        return rc;
    }
    if (strcmp(argv[0], "help") == 0 || strcmp(argv[0], "?") == 0) return Help(argc, argv);
    if (strcmp(argv[0], "set") == 0) return Set(argc, argv);
    if (strcmp(argv[0], "flash") == 0) return Flash(argc, argv);
    if (strcmp(argv[0], "idev") == 0) return Idev(argc, argv);
    if (strcmp(argv[0], "tfs") == 0) return Tfs(argc, argv);
    m_mon.console.Printf("Command not found: %s\r\n", argv[0]);
    return CMD_NOT_FOUND;
}

int CMonShell::Help(int argc, char* argv[])
{
    CMonConsole& out = m_mon.console;
    std::vector<const monCommand*> tables;
    {
        // Help prints from a copy of the list with m_lock released, since console output may reach
        // the firmware's hook and the hook may call the shell again.
        std::lock_guard<std::mutex> g(m_lock);
        tables = m_tables;
    }
    if (argc == 1) {
        for (const Builtin& b : kBuiltins) out.Printf("%-12s %s\r\n", b.name, b.description);
        for (const monCommand* t : tables) {
            for (const monCommand* c = t; c->name != nullptr; ++c) {
                // helptxt holds the description, then the usage, then more lines up to a null
                // pointer.
                const char* d = (c->helptxt && c->helptxt[0]) ? c->helptxt[0] : "";
                out.Printf("%-12s %s\r\n", c->name, d);
            }
        }
        return CMD_SUCCESS;
    }
    for (int i = 1; i < argc; ++i) {
        bool found = false;
        for (const Builtin& b : kBuiltins) {
            if (strcmp(b.name, argv[i]) == 0) {
                out.Printf("%s\r\nUsage: %s %s\r\n", b.description, b.name, b.usage);
                found = true;
            }
        }
        if (!found) {
            if (const monCommand* c = FindRegistered(argv[i])) {
                found = true;
                if (c->helptxt && c->helptxt[0]) {
                    out.Printf("%s\r\n", c->helptxt[0]);
                    if (c->helptxt[1]) {
                        out.Printf("Usage: %s %s\r\n", c->name, c->helptxt[1]);
                        for (const char** l = c->helptxt + 2; *l; ++l) out.Printf("%s\r\n", *l);
                    }
                }
            }
        }
        if (!found) {
            out.Printf("Command not found: %s\r\n", argv[i]);
            return CMD_NOT_FOUND;
        }
    }
    return CMD_SUCCESS;
}

int CMonShell::Set(int argc, char* argv[])
{
    if (argc == 1) {
        for (const std::string& l : m_mon.settings.List()) m_mon.console.Printf("%s\r\n", l.c_str());
        return CMD_SUCCESS;
    }
    std::string value;
    // Joins the words with single blanks; longer gaps survive only inside quotes. With a name
    // alone a null value is passed, which removes the setting.
    for (int i = 2; i < argc; ++i) {
        if (i > 2) value += ' ';
        value += argv[i];
    }
    if (m_mon.settings.Set(argv[1], argc > 2 ? value.c_str() : nullptr) != 0) {
        m_mon.console.Printf("set: cannot set %s\r\n", argv[1]);
        return CMD_FAILURE;
    }
    return CMD_SUCCESS;
}

int CMonShell::Flash(int argc, char* argv[])
{
    long n = 0;
    if (argc == 3 && strcmp(argv[1], "prot") == 0 && ParseLong(argv[2], n) && n >= 0 && n <= 255) {
        // n is the last protected sector, counted from 0: prot 3 is shown as 0-3. The initial -1
        // means no protection, and this command cannot bring it back.
        m_mon.flashProtection = static_cast<int>(n);
        return CMD_SUCCESS;
    }
    if (argc == 2 && strcmp(argv[1], "info") == 0) {
        int p = m_mon.flashProtection.load();
        if (p < 0) m_mon.console.Printf("Monitor sectors: not protected\r\n");
        else m_mon.console.Printf("Monitor sectors: 0-%d protected\r\n", p);
        m_mon.console.Printf("Unprotected region: 0x%08X, %u bytes\r\n", TFS_STD_BASE, m_mon.config.flashCapacity);
        m_mon.console.Printf("Protected region:   0x%08X, %u bytes\r\n", TFS_PROT_BASE,
                             m_mon.config.protectedCapacity);
        return CMD_SUCCESS;
    }
    m_mon.console.Printf("Usage: flash prot {sectors} | info\r\n");
    return CMD_PARAM_ERROR;
}

int CMonShell::Idev(int argc, char* argv[])
{
    // Stays -1 unless the word is exactly -d0 or -d1, and then both forms below fall through to
    // the usage text.
    int dev = -1;
    if (argc >= 3 && strlen(argv[1]) == 3 && argv[1][0] == '-' && argv[1][1] == 'd' &&
        (argv[1][2] == '0' || argv[1][2] == '1'))
        dev = argv[1][2] - '0';
    long rate = 0;
    if (dev >= 0 && argc == 3 && strcmp(argv[2], "console") == 0) {
        m_mon.console.SelectDevice(dev);
        return CMD_SUCCESS;
    }
    if (dev >= 0 && argc == 4 && strcmp(argv[2], "baud") == 0 && ParseLong(argv[3], rate)) {
        // SetLine reads 0x1121 as one stop bit, no parity and receive interrupts on.
        if (m_mon.SetLine(dev, rate, 8, 0x1121) == 0) return CMD_SUCCESS;
        m_mon.console.Printf("idev: bad baud rate %s\r\n", argv[3]);
        return CMD_PARAM_ERROR;
    }
    m_mon.console.Printf("Usage: idev -d{0|1} console | -d{0|1} baud {rate}\r\n");
    return CMD_PARAM_ERROR;
}

int CMonShell::Tfs(int argc, char* argv[])
{
    CMonConsole& out = m_mon.console;
    if (argc == 2 && strcmp(argv[1], "ls") == 0) {
        // A file's info text (the flash copy of a setting that is newer than
        // the card's says "NEWER THAN CARD") follows its time.
        out.Printf(" Name                              Size    Location    Flags  Time  Info\r\n");
        int files = 0;
        for (tfshdr* h = m_mon.tfs.Next(nullptr); h != nullptr; h = m_mon.tfs.Next(h)) {
            char flags[16];
            int n = 0;
            const struct { uint32_t bit; char letter; } letters[] = {
                {TFS_BRUN, 'b'}, {TFS_SCRIPT, 'e'}, {TFS_EXEC, 'E'}, {TFS_CPRS, 'c'},
                {TFS_IPMOD, 'i'}, {TFS_VOLATILE, 'v'}, {TFS_PROTECTED, 'p'}};
            for (const auto& l : letters) {
                if (h->flags & l.bit) flags[n++] = l.letter;
            }
            flags[n] = '\0';
            std::string when = m_mon.tfs.TimeText(h->modtime);
            while (!when.empty() && (when.back() == '\n' || when.back() == '\r')) when.pop_back();
            out.Printf(" %-32s %7u  0x%08X  %-6s %s%s%s\r\n", h->name, h->filsize, h->addr, flags, when.c_str(),
                       h->info[0] ? "  " : "", h->info);
            ++files;
        }
        out.Printf("Total: %d file%s\r\n", files, files == 1 ? "" : "s");
        return CMD_SUCCESS;
    }
    if (argc == 2 && strcmp(argv[1], "stat") == 0) {
        out.Printf("Flash: %ld used, %ld dead, %ld free; RAM: %ld free\r\n", m_mon.tfs.Ctrl(TFS_MEMUSE, 0, 0),
                   m_mon.tfs.Ctrl(TFS_MEMDEAD, 0, 0), m_mon.tfs.Ctrl(TFS_MEMAVAIL, 0, 0),
                   m_mon.tfs.Ctrl(TFS_RAMAVAIL, 0, 0));
        return CMD_SUCCESS;
    }
    if (argc == 3 && strcmp(argv[1], "cat") == 0) {
        tfshdr* h = m_mon.tfs.Stat(argv[2]);
        if (h == nullptr) {
            out.Printf("%s: not found\r\n", argv[2]);
            return CMD_FAILURE;
        }
        // Sized by rawsize, not by the filsize that ls prints. With rawsize 0, &data[0] still
        // points at the string's terminator.
        std::string data(h->rawsize, '\0');
        int n = m_mon.tfs.ReadWhole(argv[2], TFS_WHOLEFILE, reinterpret_cast<unsigned char*>(&data[0]));
        if (n < 0) {
            out.Printf("%s: unreadable (%d)\r\n", argv[2], n);
            return CMD_FAILURE;
        }
        // Write takes a length, so zero bytes in the file are sent as well.
        out.Write(data.data(), static_cast<size_t>(n));
        out.Printf("\r\n");
        return CMD_SUCCESS;
    }
    out.Printf("Usage: tfs ls | stat | cat {file}\r\n");
    return CMD_PARAM_ERROR;
}
