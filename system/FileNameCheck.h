// The one check of a file name that comes from outside (a protocol, a
// document, a web service) before the controller opens anything by it.
//
// A safe name is a plain file name inside the folder its caller opens it in:
// 1 to maxLength characters; no folder separator ("\" or "/"), so it can
// never leave that folder; no ".." anywhere; no drive prefix (no ":"); not
// the flash file system's "_FLASH" prefix; no control characters and none of
// the characters FAT forbids in a name (* ? " < > |); not "." and not made
// of dots and spaces alone; not an earlier firmware's working name of one of
// the firmware's own card files (below).
#ifndef SYSTEM_FILENAMECHECK_H
#define SYSTEM_FILENAMECHECK_H

#include <cstddef>

bool IsSafeFileName(const char* name, size_t maxLength);
// The same check for a name that never reaches the card (a flash file of
// the monitor's, such as an offered firmware image "KT4806215.EXE.NEW"):
// the card's old working names are not refused there.
bool IsSafeFlashFileName(const char* name, size_t maxLength);

// The firmware's own card files of fixed names ("FOLDER\NAME" or a root
// name), null-terminated.  Earlier firmware wrote them through working names
// of one dot ("SYSTEM.XML.NEW", "FACE0\RED.BIN.PART",
// "QUORVANE_SCHEDULE.XML.NEW.PART") that the start still puts right, so a
// name from outside never takes the form of one (in any folder).
const char* const* FirmwareCardFiles();

// A file name in a fixed field of a control-protocol request.  The name must
// end (a zero byte) inside its field of fieldSize bytes.  It may carry one
// store prefix: "_FLASH\" (the flash file system), "VOLATILE\" or
// "volatile\" (its volatile area) or, with retrieval set, "//SD/" (the
// flash file system's card device).  What follows is a safe name (above),
// or for names without the volatile prefix one folder and a safe name
// joined by "\".  Refused: empty parts, "..", drive letters, control
// characters, a second prefix.
bool IsSafeRequestFileName(const unsigned char* field, size_t fieldSize, bool retrieval);

// A safe request name (above) put in the form the card stores it: the dots
// and spaces that end the name, or end its folder part, left out (a store
// prefix stays).  A flash file takes the same form, so that a name finds the
// file it was stored as on either store, whatever command names it.
void StoredRequestFileName(char* name);

#endif
