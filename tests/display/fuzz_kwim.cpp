// Fuzz target: any bytes as a Kwim page.  The input is split at zero bytes
// into pages: the first is read, a link to "<n>.kwim" is served the n-th,
// any other name is missing.  Every colour text of the tree then goes
// through GetColorValue, and the tree is released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/CKwimHost.h"
#include "display/CKwimParser.h"

namespace {

class Host : public CKwimHost {
public:
    std::vector<std::string> pages;
    void OnFileFound(const char*) override {}
    int LoadNestedKwim(const char* name, unsigned char* buffer, unsigned long& length) override
    {
        char* end = nullptr;
        unsigned long n = strtoul(name, &end, 10);
        if (end == name || strcmp(end, ".kwim") != 0 || n >= pages.size())
            return 0;
        const std::string& page = pages[n];
        unsigned long count = page.size() < length ? page.size() : length;
        memcpy(buffer, page.data(), count);
        length = count;
        return 1;
    }
};

void Colour(const std::string& text)
{
    unsigned long value = 0;
    CKwimParser::GetColorValue(text, &value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Host host;
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (;;) {
        size_t zero = all.find('\0', start);
        host.pages.push_back(all.substr(start, zero == std::string::npos ? std::string::npos : zero - start));
        if (zero == std::string::npos)
            break;
        start = zero + 1;
    }
    std::string page = host.pages[0];
    CKwimParser parser(&host);
    CDiv root;
    parser.ParseFile(&root, &page[0], page.size(), "0.kwim");

    std::vector<const CDiv*> boxes{&root};
    while (!boxes.empty()) {
        const CDiv* box = boxes.back();
        boxes.pop_back();
        Colour(box->backgroundColor);
        for (const CStyle* style : box->styles) {
            Colour(style->color);
            Colour(style->outlineColor);
            Colour(style->shadowColor);
        }
        boxes.insert(boxes.end(), box->children.begin(), box->children.end());
    }
    root.ResetText();
    root.Reset();
    return 0;
}
