// Support of the whole-controller scenarios: r7sim runs on a board folder
// of a temporary directory; the flash files are read from the board folder,
// the card image with mtools and fsck.fat.
#ifndef TESTS_E2E_E2ESUPPORT_H
#define TESTS_E2E_E2ESUPPORT_H

#include <cstdint>
#include <map>
#include <string>

#include "tests/sim/SimPortOffset.h"

struct E2eResult {
    int status = -1;
    std::string output;
};

// A shell command's output (stdout and stderr) and exit status.
E2eResult e2e_run(const std::string& command);
std::string e2e_read(const std::string& path);
void e2e_write(const std::string& path, const std::string& text);
// Occurrences of `what` in `text`.
size_t e2e_count(const std::string& text, const std::string& what);

class E2eBoard {
public:
    E2eBoard();
    ~E2eBoard();
    const std::string& Folder() const { return m_board; }

    // r7sim on the folder, virtual time, for `seconds`; `extra` options.
    // The controller's ports are moved by the board's own port offset.
    E2eResult Run(double seconds, const std::string& extra = "");
    // Sets a board description key (the folder must exist).
    void Describe(const std::string& key, const std::string& value);

    // Flash files in the board folder.
    bool HasFlash(const std::string& name) const;
    std::string Flash(const std::string& name) const;
    std::map<std::string, std::string> FlashHead(const std::string& name) const;
    uint32_t FlashTime(const std::string& name) const;
    // A flash file as the monitor keeps it (placed after every other file).
    void PutFlash(const std::string& name, const std::string& data, uint32_t time);
    void RemoveFlash(const std::string& name);
    // Names of the flash files.
    std::map<std::string, bool> FlashNames() const;
    std::string Setting(const std::string& name) const;

    // The card: its FAT partition's first sector, a file through mtools
    // ("<none>" when missing), a file put with mtools, fsck.fat -n's exit
    // status, and a root directory entry's FAT time as GMT seconds (-1 when
    // missing; 8.3 name as stored, e.g. "KT4806~1EXE").
    uint64_t PartitionStart() const;
    std::string Card(const std::string& name) const;
    void PutCard(const std::string& name, const std::string& data) const;
    void RemoveCard(const std::string& name) const;
    int Fsck(std::string* output) const;
    int64_t CardTime(const std::string& shortName) const;

private:
    std::string m_dir, m_board;
    CSimPortOffset m_offset;
};

// The first piece of `text` from `begin` up to and including `end` ("" when
// not found).
std::string e2e_between(const std::string& text, const std::string& begin, const std::string& end);

#endif
