// The diagnostics service's upload file list.

#include "services/CQWDFileManagement.h"

#include <cstring>

#include "mon_calls.h"

CQWDFileManagement::CQWDFileManagement()
{
    Reset();
}

// Use only appends, so entries of an earlier list stay in front until this is called.
void CQWDFileManagement::Reset()
{
    memset(m_Entries, 0, sizeof m_Entries);
    m_nCount = 0;
}

void CQWDFileManagement::AddEntry(const FileMgmtEntry& entry)
{
    if (m_nCount < 0 || m_nCount >= kMaxFiles)
        return;
    FileMgmtEntry& slot = m_Entries[m_nCount];
    slot = entry;
    slot.m_szName[sizeof slot.m_szName - 1] = '\0';
    ++m_nCount;
}

int CQWDFileManagement::Use(const char* name, const char** attributes)
{
    if (!name || strncmp(name, "UPLOAD", 6) != 0)
        return 1;
    const char* file = nullptr;
    // Attributes come as name and value pairs ended by a null pointer; testing both halves keeps
    // an odd list from being read past its end.
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
        if (strncmp(attributes[i], "fn", 2) == 0) {
            mon_printf("Upload: %s\n\r", attributes[i + 1]);
            file = attributes[i + 1];
        }
    }
    FileMgmtEntry entry;
    memset(&entry, 0, sizeof entry);
    // A missing name would only fail its upload, and a cut one could name
    // another file: neither is listed.
    if (!file || file[0] == '\0' || strlen(file) >= sizeof entry.m_szName)
        return 1;
    memcpy(entry.m_szName, file, strlen(file) + 1);
    entry.m_bListed = 1;
    entry.m_bDone = 0;
    AddEntry(entry);
    return 1;
}

int CQWDFileManagement::GetUploadCount() const
{
    int n = 0;
    for (int i = 0; i < m_nCount && i < kMaxFiles; ++i) {
        if (m_Entries[i].m_bListed && !m_Entries[i].m_bDone)
            ++n;
    }
    return n;
}

// Differs from GetUploadCount only by entries passed to AddEntry with m_bListed at 0, since Use
// sets it to 1.
int CQWDFileManagement::GetUnprocessedCount() const
{
    int n = 0;
    for (int i = 0; i < m_nCount && i < kMaxFiles; ++i) {
        if (!m_Entries[i].m_bDone)
            ++n;
    }
    return n;
}

// Does not advance by itself: the same file is returned until its number goes to UploadComplete.
int CQWDFileManagement::GetNextUploadName(char* name, size_t size) const
{
    for (int i = 0; i < m_nCount && i < kMaxFiles; ++i) {
        const FileMgmtEntry& entry = m_Entries[i];
        if (!entry.m_bListed || entry.m_bDone)
            continue;
        if (name && size > 0) {
            // A cut name could name another file: one that does not fit
            // goes out empty, and its upload fails.
            const size_t length = strnlen(entry.m_szName, sizeof entry.m_szName - 1);
            if (length < size)
                memcpy(name, entry.m_szName, length);
            // The terminator needs room too: a 12-character name needs 13 bytes, and with 12 it
            // goes out empty.
            name[length < size ? length : 0] = '\0';
        }
        return i;
    }
    return m_nCount;
}

void CQWDFileManagement::UploadComplete(int number)
{
    // The "none left" result of GetNextUploadName does no harm here: 3 marks an unused slot that
    // AddEntry later overwrites whole, and 10 is ignored.
    if (number >= 0 && number < kMaxFiles)
        m_Entries[number].m_bDone = 1;
}
