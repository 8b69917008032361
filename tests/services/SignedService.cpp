/*
 * Makes a small ring of signed tokens with the board's device key and puts the next one into the
 * headers of each answer. Make has to run before Signed, which divides by the number of tokens.
 */
#include "tests/services/SignedService.h"

#include "services/CRSASecurity.h"
#include "system/Base64.h"
#include "tests/services/ContentPeer.h"

void SignedService::Make()
{
    CRSASecurity device;
    device.DefinePrivateKey();
    char text[300] = {};
    int length = 0;
    device.GetPrivateKey(text, &length);
    keyXml = text;
    for (int n = 1; n <= 4; ++n) {
        unsigned char bytes[20];
        for (int i = 0; i < 20; ++i)
            bytes[i] = static_cast<unsigned char>(n * 31 + i);
        // Twenty bytes become 28 base64 characters, and the signature covers this text, not the
        // bytes.
        char token[40] = {};
        encode_base64(bytes, token, 20);
        tokens.push_back(token);
        char signature[CRSASecurity::kTextMax + 1] = {};
        device.ComputeSignature(token, signature);
        signatures.push_back(signature);
    }
}

std::string SignedService::Signed(const std::string& body, const std::string& extra)
{
    // With four tokens, the fifth answer carries the first token again.
    const size_t n = issued++ % tokens.size();
    return ContentPeer::Ok(body, extra + "CallAuthorization: " + tokens[n] + "\r\nSignature: " + signatures[n] + "\r\n");
}
