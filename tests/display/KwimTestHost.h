// A display stand-in for the Kwim reader: records the files reported and
// serves linked pages from a table of name -> text.
#ifndef TESTS_DISPLAY_KWIMTESTHOST_H
#define TESTS_DISPLAY_KWIMTESTHOST_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "display/CKwimHost.h"

class KwimTestHost : public CKwimHost {
public:
    std::map<std::string, std::string> pages;
    std::vector<std::string> found;
    std::vector<std::string> loads;

    void OnFileFound(const char* name) override { found.push_back(name); }
    int LoadNestedKwim(const char* name, unsigned char* buffer, unsigned long& length) override
    {
        loads.push_back(name);
        auto page = pages.find(name);
        if (page == pages.end())
            return 0;
        unsigned long n = page->second.size() < length ? page->second.size() : length;
        memcpy(buffer, page->second.data(), n);
        length = n;
        return 1;
    }
};

#endif
