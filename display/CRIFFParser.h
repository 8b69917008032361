// Records of the RIFF structure, the base of the AVI decoder.
//
// A RIFF file is a 12-byte header ("RIFF", the size of the rest, the form
// type) and items: a chunk (four-character id, 32-bit size, `size` data
// bytes, one pad byte when the size is odd) or a list ("LIST", a size that
// counts the list type and the items, a four-character list type, items).
// A chunk with the id "JUNK" is filler.  Every number is little-endian.
#ifndef DISPLAY_CRIFFPARSER_H
#define DISPLAY_CRIFFPARSER_H

#include <cstdint>
#include <vector>

class CRIFFParser {
public:
    enum DATATYPE { CHUNK_TYPE = 0, LIST_TYPE = 1, JUNK_TYPE = 2 };

    struct CHUNK {
        char id[4];
        uint32_t size;
        uint32_t dataPosition;  // file offset of the first data byte
    };

    struct LIST;

    // One item of a list: the chunk or the sub-list it owns.
    struct LIST_ITEM {
        DATATYPE kind;
        CHUNK* chunk;
        LIST* list;
    };

    struct LIST {
        char id[4];  // "LIST"
        uint32_t size;
        char type[4];
        std::vector<LIST_ITEM> items;
    };

    // The 12-byte file header as read.
    struct RIFF_HEADER {
        char id[4];
        uint32_t size;
        char formType[4];
    };

    CRIFFParser();

    // True when a four-character code equals `text` (four characters).
    static bool IsCode(const char* code, const char* text);

protected:
    void ClearHeader();

    RIFF_HEADER m_Header;
};

#endif
