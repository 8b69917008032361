// The controller's RSA key ("KEY.XML") and the service's public key: the
// device key is made once and kept, requests' authorization values are
// signed with it and the service's signatures on replies are checked.
#ifndef SERVICES_CRSASECURITY_H
#define SERVICES_CRSASECURITY_H

#include "CExpat.h"
#include "private_key.h"

class CRSASecurity : public CExpat {
public:
    CRSASecurity();
    ~CRSASecurity() override;

    void startElement(const char* name, const char** attributes) override;
    void charData(const char* text, int length) override;

    // Loads the device key from "KEY.XML" on the first call, making the key
    // and the file first when the flash file system has none (an empty file
    // counts as none).
    void DefinePrivateKey();
    // The device public key as "<RSAKeyValue>" text (text: 300 bytes).
    int GetPrivateKey(char* text, int* length);
    // Reads a service public key; an empty text changes nothing.
    void DefinePublicKey(const char* text);
    int GetSecurityEnabled() const;
    // Signs an authorization value (base64 of 20 bytes) into base64 text
    // (signature: 265 bytes).
    int ComputeSignature(const char* authorization, char* signature);
    // 1 when signature is the service's signature of authorization.
    int ConfirmSignature(const char* authorization, const char* signature);
    void KeyCreate(uint32_t bits);
    void WriteKeyFile();
    // True when the text, read as "KEY.XML", gives the reader every value of
    // a key (modulus, exponent, both primes, private exponent).
    static bool KeyFileIsWhole(const unsigned char* text, unsigned long size);

    // Base64 of a value in byte-string form; returns the text length.
    static int EncodeVlong(char* text, const vlong& value);
    // Base64 text to byte-string form; returns the number of words.
    static int LoadKeyValue(vlong& value, const char* text, int length);
    // The count bytes as a big-endian number of at most 4 bytes.
    static int LoadKeyValue(vlong& value, const unsigned char* bytes, int count);
    // Number form <-> byte-string form (word order reversed).
    static void Format(vlong& value);
    // Builds the signature block of the given length; returns bytes written.
    static int UsePKCS1CodeSHA160Hash(const char* authorization, unsigned char* block, int length);
    // 1 when block (length bytes) is the signature block of authorization.
    static int UsePKCS1CodeSHA160Hash(const unsigned char* block, int length, const char* authorization);

    enum { kTextMax = 264, kModulusText = 200, kExponentText = 8 };

private:
    void ReadKeyFile(const unsigned char* text, int size);

    private_key m_Key;       // device key in byte-string form
    vlong m_D;               // its private exponent
    vlong m_ServiceModulus;
    vlong m_ServiceExponent;
    unsigned char m_ReadingMode;     // 1 service key, 2 "KEY.XML"
    unsigned char m_CurrentElement;  // 0 none, 1 Modulus, 2 Exponent, 3 P, 4 Q, 5 D
    unsigned char m_KeyDefined;
    char m_ModulusText[kModulusText];
    char m_ExponentText[kExponentText];
};

#endif
