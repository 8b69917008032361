// Fuzz target: any bytes as "KEY.XML" in the flash file system, a service
// key text and a signature, read and used by the device-key holder: the
// parts are separated by zero bytes (missing parts are empty). An empty key
// file stands for one that does not read (an empty "KEY.XML" would make a
// key).
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/CRSASecurity.h"
#include "tests/system/SystemTestEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t at = 0;
    for (int i = 0; i < 3 && at <= input.size(); ++i) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos)
            end = input.size();
        parts[i] = input.substr(at, end - at);
        at = end + 1;
    }
    if (parts[0].empty())
        parts[0] = "<none/>";
    RunInKernel([&] {
        FlashWrite("KEY.XML", parts[0]);
        CRSASecurity s;
        s.DefinePrivateKey();
        s.DefinePublicKey(parts[1].c_str());
        s.GetSecurityEnabled();
        char text[300];
        int length = 0;
        s.GetPrivateKey(text, &length);
        char signature[265];
        s.ComputeSignature(parts[2].c_str(), signature);
        s.ConfirmSignature(parts[2].c_str(), parts[2].c_str());
        s.ConfirmSignature("zseD6I+WR92qV6dxrPBdm9TKCq8=", parts[2].c_str());
        vlong v;
        CRSASecurity::LoadKeyValue(v, parts[2].c_str(), int(parts[2].size()));
        // The same bytes as a card copy of "KEY.XML" that the mirror judges.
        CRSASecurity::KeyFileIsWhole(reinterpret_cast<const unsigned char*>(parts[0].data()), parts[0].size());
    });
    return 0;
}
