/*
 * Storage for the shared error texts, both empty at start-up.
 */
#include "system/ErrorStrings.h"

char sErrorString[100];
char g_szError[200];
