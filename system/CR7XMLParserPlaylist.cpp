// Writer and entry reader of the playlist file "PLAYLIST.XML" (file type 1).
#include <cstring>

#include "comm/CK27ApplicationLayer.h"
#include "display/CPlaylistEntry.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemManager.h"
#include "system/SystemFileStore.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"

// The reader's staging playlist entry (created on first use, never reset).
CPlaylistEntry* r7_staging_playlist_entry()
{
    // One object serves all calls, so a field that a call does not set still holds the value from
    // an earlier one.
    static CPlaylistEntry* s_pEntry = nullptr;
    if (!s_pEntry)
        s_pEntry = new CPlaylistEntry();
    return s_pEntry;
}

// Composes the whole text in the shared buffer before anything is stored. Returns 0 when the
// buffer is not available or the text does not fit, otherwise the result of the store.
int CR7XMLParser::WritePlaylist(char* name)
{
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return 0;
    CXmlText out(reinterpret_cast<char*>(buffer), XML_BUFFER1_SIZE);
    out.Printf("<%s>\r\n", "PL");
    for (int i = 0;; ++i) {
        // The list ends at the first null entry. Indexes 0 to 254 are ordinary entries; 255 is
        // fetched separately after the loop.
        const CPlaylistEntry* e = reinterpret_cast<const CPlaylistEntry*>(GetEntry(i));
        if (!e || i > 254)
            break;
        if (!CK27ApplicationLayer::m_bUseFlashFileSystem && strstr(e->m_szName, ".OMS"))
            break;
        out.Printf("<%s", "ENT");
        out.Attr("name", e->m_szName);
        out.Printf(" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" "
                   "%s=\"%i\"/>\n",
                   "pr", int(e->m_nPriority), "nrt", int(e->m_nRunLimit), "own", int(e->m_nOwner), "ctr",
                   int(e->m_nPlayCounter), "opt", int(e->m_nOptions), "id", int(e->m_nExternalId), "rot",
                   int(e->m_nRotation), "exp", int(e->m_nExpiry), "dur", int(e->m_nDuration), "type", int(e->m_nType));
    }
    // Entry 255 takes its id from m_nRandomId instead of m_nExternalId and is written without dur
    // and type. It may be absent, in which case the list is closed directly.
    if (const CPlaylistEntry* r = reinterpret_cast<const CPlaylistEntry*>(GetEntry(255))) {
        out.Printf("<%s", "ENT");
        out.Attr("name", r->m_szName);
        out.Printf(" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\"/>\r\n", "pr",
                   int(r->m_nPriority), "nrt", int(r->m_nRunLimit), "own", int(r->m_nOwner), "ctr",
                   int(r->m_nPlayCounter), "opt", int(r->m_nOptions), "id", int(r->m_nRandomId), "rot",
                   int(r->m_nRotation), "exp", int(r->m_nExpiry));
    }
    out.Printf("</%s>", "PL");
    int result = 0;
    // As a system file: where the card cannot take it, its old copy stays
    // and the flash copy is the one in force until the card's is written.
    if (!out.Overflow())
        result = r7_system_file_store(name, out.Text(), out.Length(), false);
    // The text lies in this buffer, so it can be given back only after the store call has
    // returned.
    PutBuffer1();
    return result;
}

// Fills the staging entry from a list of name and value pointers in turn, ended by a null name,
// and passes it to AddEntry. Names that match no branch are ignored, so extra attributes do no
// harm.
void CR7XMLParser::ReadPlaylistEntry(const char** attributes)
{
    CPlaylistEntry* e = r7_staging_playlist_entry();
    // An entry without a rot attribute gets rotation 0. The other fields have no such default and
    // keep their previous value when their attribute is absent.
    e->m_nRotation = 0;
    for (const char** a = attributes; a && a[0]; a += 2) {
        const char* n = a[0];
        // Converted up front for text values too; the name branch simply does not use the number.
        const long v = ReadDecimal(a[1]);
        if (NameIs(n, "name")) {
            // strncpy adds no terminator when the source has 110 characters or more, so the last
            // byte is set by hand.
            strncpy(e->m_szName, a[1], 110);
            e->m_szName[110] = '\0';
        } else if (NameIs(n, "pr")) {
            // The casts keep the low bits only: in a one-byte field such as this, 300 would be
            // stored as 44.
            e->m_nPriority = static_cast<uint8_t>(v);
        } else if (NameIs(n, "nrt")) {
            e->m_nRunLimit = static_cast<uint8_t>(v);
        } else if (NameIs(n, "own")) {
            e->m_nOwner = static_cast<uint8_t>(v);
        } else if (NameIs(n, "ctr")) {
            e->m_nPlayCounter = static_cast<uint16_t>(v);
        } else if (NameIs(n, "opt")) {
            e->m_nOptions = static_cast<uint8_t>(v);
        } else if (NameIs(n, "id")) {
            e->m_nExternalId = static_cast<uint32_t>(v);
        } else if (NameIs(n, "rot")) {
            e->m_nRotation = static_cast<uint8_t>(v);
        } else if (NameIs(n, "exp")) {
            e->m_nExpiry = static_cast<uint32_t>(v);
        } else if (NameIs(n, "dur")) {
            e->m_nDuration = static_cast<uint32_t>(v);
        } else if (NameIs(n, "type")) {
            e->m_nType = static_cast<uint8_t>(v);
        }
    }
    // An entry of owner 1 is parsed into the staging object but not added to the list.
    if (e->m_nOwner != 1)
        AddEntry(reinterpret_cast<unsigned char*>(e));
}
