// What the Kwim page reader needs of the display: the played-file report and
// the reading of a linked page.  The controller display implements it; the
// reader hands it on to the reader of each linked page.
#ifndef DISPLAY_CKWIMHOST_H
#define DISPLAY_CKWIMHOST_H

class CKwimHost {
public:
    virtual ~CKwimHost() {}
    // Every file a page refers to: images, videos, font files, linked pages.
    virtual void OnFileFound(const char* name) = 0;
    // Reads the linked page `name` into `buffer`: `length` is the buffer's
    // size going in and the number of bytes read coming out.  1 when read,
    // 0 when it is no page or cannot be opened.
    virtual int LoadNestedKwim(const char* name, unsigned char* buffer, unsigned long& length) = 0;
};

#endif
