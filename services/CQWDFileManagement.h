// The files the diagnostics service asked for in its last file list, and
// which of them have had their upload attempt.
#ifndef SERVICES_CQWDFILEMANAGEMENT_H
#define SERVICES_CQWDFILEMANAGEMENT_H

#include <cstddef>
#include <cstdint>

// One listed file.
struct FileMgmtEntry {
    char m_szName[110];  // as listed, zero-terminated
    uint8_t m_bListed;   // 1 for an entry made from an "UPLOAD" element
    uint8_t m_bDone;     // 1 once an upload of the file was attempted
};

class CQWDFileManagement {
public:
    static constexpr int kMaxFiles = 10;

    CQWDFileManagement();

    // Empties the list.
    void Reset();
    // Appends a copy of the entry; ignored once the list holds kMaxFiles.
    void AddEntry(const FileMgmtEntry& entry);
    // One element of a file-list reply: an "UPLOAD..." element lists the
    // file its "fn..." attribute names (the last one when several).  An
    // element without a name, or with a name too long for an entry, lists
    // nothing.  Returns 1.
    int Use(const char* name, const char** attributes);
    // Listed entries not done yet.
    int GetUploadCount() const;
    // Entries not done yet.
    int GetUnprocessedCount() const;
    // The first listed entry not done: its name goes to name (empty when it
    // does not fit size bytes with the terminator) and its number is
    // returned.  With none left, the count is returned and name is untouched.
    int GetNextUploadName(char* name, size_t size) const;
    // Marks an entry done.
    void UploadComplete(int number);

    FileMgmtEntry m_Entries[kMaxFiles];
    int32_t m_nCount;
};

#endif
