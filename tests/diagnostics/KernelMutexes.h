// The kernel's mutexes of one name, with their owners and counts: tests of a
// lock that must stay one mutex, held by one thread, look at them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tx_api.h"

inline std::vector<std::pair<TX_THREAD*, ULONG>> KernelMutexesNamed(const char* wanted)
{
    std::vector<std::pair<TX_THREAD*, ULONG>> out;
    TX_MUTEX* m = tx_mutex_created_first();
    for (ULONG i = tx_mutex_created_count(); m && i > 0; --i) {
        CHAR* name = nullptr;
        ULONG count = 0;
        TX_THREAD* owner = nullptr;
        TX_MUTEX* next = nullptr;
        tx_mutex_info_get(m, &name, &count, &owner, nullptr, nullptr, &next);
        if (name && std::string(name) == wanted)
            out.emplace_back(owner, count);
        m = next;
    }
    return out;
}
