// The module-link database's dump file read back by an independent reader
// (read_diag_dump.py): one line per record, its word count and its words in
// decimal; "BAD ..." when the bytes are not a sequence of whole records.
#ifndef TESTS_DIAGNOSTICS_DIAGDUMPREADER_H
#define TESTS_DIAGNOSTICS_DIAGDUMPREADER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

inline std::string ReadDiagDump(const std::string& bytes)
{
    char path[] = "/tmp/r7dump-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "no temporary file";
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    const std::string command = "/usr/bin/python3 " R7_DIAG_TEST_DIR "/read_diag_dump.py " + std::string(path);
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    int c;
    while (p && (c = fgetc(p)) != EOF)
        out += static_cast<char>(c);
    if (p)
        pclose(p);
    remove(path);
    return out;
}

// The reader's line for a data block: its stop index N and words 1 to N.
inline std::string DiagDumpLine(const std::vector<uint16_t>& block)
{
    std::string line = std::to_string(block.empty() ? 0 : block[0]);
    for (size_t i = 1; i < block.size() && i <= block[0]; ++i)
        line += " " + std::to_string(block[i]);
    return line + "\n";
}

#endif
