// The damaged cards of the repair's tables with a power cut at each card
// write: the mount's repair and the scenario's writes after it run with the
// writes after the Nth failing (reaching nothing), for every N through the
// mount's writes and the first after it; then a new mount, as the next
// start, and new files.  Judged
// by the tests' own FAT reader against the damaged card: no cluster an
// entry named (as any FAT copy links its chain, within its size) is freed
// in a copy that held it in use, written over or named by a new file; and
// every file the layer acknowledged (written, closed and flushed) reads back
// whole.  Each test file gives its rows (its tables' cards and scenarios).
#ifndef TESTS_PLATFORM_FS_FSCUTSWEEP_H
#define TESTS_PLATFORM_FS_FSCUTSWEEP_H

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FsTestSupport.h"

class FsCutSweepTest;

struct FsCutRow
{
    std::string what;
    // Makes the damaged card (in the test's folder); its path.
    std::function<std::string(FsCutSweepTest &)> make;
    // The scenario's own changes after the repair, before the new files
    // (nullptr: the new files only).  Statuses are not judged: a cut may
    // fail any of them.
    std::function<void(FsCutSweepTest &)> changes;
    // Entries (paths as the tests' reader gives them, "/KEEP/F1.BIN") the
    // changes delete: what only they name is not judged.
    std::vector<std::string> gone;
    // Folders the changes write into: their clusters keep their place, not
    // their bytes.
    std::vector<std::string> grown;
    // The driver at the cut mount (reads that fail); nullptr: none.
    std::function<void(FsCutSweepTest &, FsImageDriver &)> driver;
    // Whether further FAT copies are evidence (false: a FAT32 card whose
    // boot sector marks one copy in use).
    bool furtherCopies = true;
};

inline void PrintTo(const FsCutRow &row, std::ostream *out) { *out << row.what; }

class FsCutSweepTest : public FsTest, public ::testing::WithParamInterface<FsCutRow>
{
public:
    // For the rows: the test's folder, an image made by mkfs.fat there, the
    // mounted media and the cut mount's driver.
    const std::string &Dir() const { return m_Dir; }
    std::string Image(const std::string &name, uint32_t kib, const std::string &options)
    {
        return MakeImage(name, kib, options);
    }
    UINT Mount(const std::string &image) { return Open(image); }
    void Unmount() { Close(); }
    FX_MEDIA &Media() { return m_Media; }

    // A file of `size` bytes written whole through the layer (created,
    // written, closed, flushed); acknowledged where every step succeeded.
    bool Write(const std::string &path, size_t size, uint32_t seed);
    // A delete (the status).
    UINT Delete(const std::string &path);
    // A file the layer acknowledged otherwise (a move that answered success
    // and was flushed): it must read back with `bytes`.
    void Acknowledge(const std::string &path, const std::vector<uint8_t> &bytes);
    // Clusters entries name that the reader's walk of the first copy does
    // not reach (a folder's clusters only a further copy links), judged as
    // the walked ones; for the row's make.
    void AlsoNamed(const std::vector<uint32_t> &clusters)
    {
        m_AlsoNamed.insert(clusters.begin(), clusters.end());
    }

protected:
    // The scenario after the repair: the row's changes, then new files.
    void Scenario(const FsCutRow &row, const std::string &prefix);
    // What the damaged card's entries name (but those the changes delete),
    // as every FAT copy that is evidence links it, with its bytes and links.
    void Named(const FsCutRow &row, const std::string &damaged);
    // The card left after the cut and the next start, against them.
    void Judge();

    struct Kept
    {
        std::vector<uint8_t> bytes;   // empty where a folder the changes write into holds it
        std::vector<uint32_t> links;  // in each copy
        bool grown = false;
    };
    std::map<uint32_t, Kept> m_Kept;
    std::set<uint32_t> m_AlsoNamed;
    std::string m_Image;

    // Paths the scenarios created (as the tests' reader gives them), and
    // the files acknowledged, by path.
    std::set<std::string> m_Created;
    std::map<std::string, std::vector<uint8_t>> m_Acknowledged;
};

#endif
