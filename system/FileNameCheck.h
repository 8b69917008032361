// The one check of a file name that comes from outside (a protocol, a
// document, a web service) before the controller opens anything by it.
//
// A safe name is a plain file name inside the folder its caller opens it in:
// 1 to maxLength characters; no folder separator ("\" or "/"), so it can
// never leave that folder; no ".." anywhere; no drive prefix (no ":"); not
// the flash file system's "_FLASH" prefix; no control characters and none of
// the characters FAT forbids in a name (* ? " < > |); not "." and not made
// of dots and spaces alone.
#ifndef SYSTEM_FILENAMECHECK_H
#define SYSTEM_FILENAMECHECK_H

#include <cstddef>

bool IsSafeFileName(const char* name, size_t maxLength);

#endif
