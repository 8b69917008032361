// CMonShell - the monitor's command interpreter: the monitor's own commands
// ("help", "set", "flash", "idev", "tfs") and the tables the firmware
// registers (mon_addcommand).
#ifndef R7_PLATFORM_MONITOR_CMONSHELL_H
#define R7_PLATFORM_MONITOR_CMONSHELL_H

#include <mutex>
#include <vector>

#include "monlib.h"

class CMonitor;

class CMonShell {
public:
    static const int kMaxArgs = 32;
    static const size_t kMaxLine = 511;
    static const size_t kMaxTables = 16;

    explicit CMonShell(CMonitor& monitor) : m_mon(monitor) {}

    int AddTable(const monCommand* table);
    void Clear();
    // Runs one command line.  Registered commands run with no lock of the
    // monitor held, so they may call the monitor again.
    int Run(const char* line, int verbose);

    // Splits a line into words (double quotes group blanks); false when the
    // line has too many words or an open quote.
    static bool Split(char* line, int& argc, char* argv[]);

private:
    const monCommand* FindRegistered(const char* name);
    int Help(int argc, char* argv[]);
    int Set(int argc, char* argv[]);
    int Flash(int argc, char* argv[]);
    int Idev(int argc, char* argv[]);
    int Tfs(int argc, char* argv[]);

    CMonitor& m_mon;
    std::mutex m_lock;
    std::vector<const monCommand*> m_tables;
};

#endif
