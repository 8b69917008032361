// Shared texts into which error reports are formatted before they are
// logged: `sErrorString` (100 bytes) and `g_szError` (200 bytes).
#ifndef SYSTEM_ERRORSTRINGS_H
#define SYSTEM_ERRORSTRINGS_H

extern char sErrorString[100];
extern char g_szError[200];

#endif
