// Host-name look-ups of the programs that link with
// -Wl,--wrap=_ZN7CR7Enet20dns_host_by_name_getEPKcPmm: each test file adds
// the names of its own tests; a name that no file knows does not resolve.
#ifndef TESTS_COMM_TESTHOSTS_H
#define TESTS_COMM_TESTHOSTS_H

// Returns true and sets *address when name is one of the file's hosts.
using TestHostLookup = bool (*)(const char* name, unsigned long* address);

// Adds a file's look-up (at static initialisation); returns true.
bool AddTestHosts(TestHostLookup lookup);

#endif
