/*
 * Signs hash texts with the device's RSA key and checks the service's signatures against its
 * public key. Both keys arrive as XML through the same two parser callbacks, with m_ReadingMode
 * deciding which fields an element may fill. Key numbers are held with their 32-bit words in
 * reverse order, and number_form must turn them back before any arithmetic. DefinePrivateKey has
 * to run before signing or checking, and DefinePublicKey before checking. A number left at zero
 * means "not loaded" to the methods that use it.
 */
#include "CRSASecurity.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "Base64.h"
#include "CFileSystem_SD.h"
#include "CLogManager.h"
#include "CSystemManager.h"
#include "board.h"
#include "fx_api.h"
#include "mon_calls.h"
#include "tx_api.h"

namespace {
const char kKeyFile[] = "KEY.XML";
const unsigned kKeyFileMax = 10000;
// These 15 bytes stand directly before the 20 hash bytes, which gives the offset of 35 from the
// block's end that both block functions use.
const unsigned char kDigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                       0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// One key for the whole program: the clients' DefinePrivateKey calls run one
// at a time, so two never make a key and none reads a half-written file.
TX_MUTEX g_KeyMutex;
bool g_KeyMutexReady = false;

class KeyLock {
public:
    KeyLock()
    {
        // Interrupts are off across the test and the create, so two threads arriving at first use
        // cannot both create the mutex. After a failed create the next lock tries again.
        UINT old = tx_interrupt_control(TX_INT_DISABLE);
        if (!g_KeyMutexReady)
            g_KeyMutexReady = tx_mutex_create(&g_KeyMutex, const_cast<CHAR*>("RSA Key Mutex"), TX_INHERIT) == TX_SUCCESS;
        tx_interrupt_control(old);
        m_Held = g_KeyMutexReady && tx_mutex_get(&g_KeyMutex, TX_WAIT_FOREVER) == TX_SUCCESS;
    }
    ~KeyLock()
    {
        // Puts the mutex back only when the constructor really got it.
        if (m_Held)
            tx_mutex_put(&g_KeyMutex);
    }

private:
    bool m_Held;
};

// Decoded bytes of a base64 text: the decoded count less one per "=" among
// its last two characters (never below 0); -1 for a text over the limit.
int decode(const char* text, int length, unsigned char* out)
{
    // Callers size their buffers for kTextMax characters at three bytes per four, so this limit
    // keeps the output inside them.
    if (length < 0 || length > CRSASecurity::kTextMax)
        return -1;
    int count = decode_base64(text, out, unsigned(length));
    // For 28 characters ending in one "=", a count of 21 becomes 20, the size of a hash.
    for (int i = length - 2; i < length; ++i)
        if (i >= 0 && text[i] == '=')
            --count;
    return count < 0 ? 0 : count;
}

// Big-endian bytes to a number (number form).
vlong from_bytes(const unsigned char* bytes, int count)
{
    vlong x;
    // Each step moves the number up one byte: 0x01, 0x02 give 1 * 256 + 2 = 258.
    for (int i = 0; i < count; ++i)
        x = x * 256 + vlong(bytes[i]);
    return x;
}

// A number as exactly count big-endian bytes (higher bytes dropped).
void to_bytes(const vlong& x, unsigned char* out, int count)
{
    const int words = (count + 3) / 4;
    uint32_t w[64] = {};
    x.store(w, uint32_t(words));
    for (int i = 0; i < count; ++i) {
        // store puts the lowest word first. With count 48 the first byte out has bit 376, which is
        // word 11 shifted by 24, the top byte of the number. Leading zeros are kept.
        const int bit = 8 * (count - 1 - i);
        out[i] = static_cast<unsigned char>(w[bit / 32] >> (bit % 32));
    }
}

uint32_t word_count(const vlong& x)
{
    // Rounds up: 384 bits are 12 words, 385 bits are 13.
    return (x.bits() + 31) / 32;
}

// Works on a copy, so the member stays in its held order.
vlong number_form(const vlong& held)
{
    vlong copy = held;
    CRSASecurity::Format(copy);
    return copy;
}
}  // namespace

CRSASecurity::CRSASecurity()
    : m_ReadingMode(0), m_CurrentElement(0), m_KeyDefined(0)
{
    m_Key.m = 0;
    m_Key.e = 0;
    m_Key.p = 0;
    m_Key.q = 0;
    m_ModulusText[0] = '\0';
    m_ExponentText[0] = '\0';
}

CRSASecurity::~CRSASecurity() = default;

// Reverses the order of the 32-bit words, so {1, 2, 3} becomes {3, 2, 1}; the same call turns a
// number into held form and back. A value of one word is the same in both forms.
void CRSASecurity::Format(vlong& value)
{
    const uint32_t n = word_count(value);
    if (n <= 1)
        return;
    uint32_t words[64];
    if (n > 64)
        return;
    value.store(words, n);
    for (uint32_t i = 0; i < n / 2; ++i) {
        const uint32_t t = words[i];
        words[i] = words[n - 1 - i];
        words[n - 1 - i] = t;
    }
    value.load(words, n);
}

int CRSASecurity::EncodeVlong(char* text, const vlong& value)
{
    const uint32_t n = word_count(value);
    unsigned char bytes[4 * 64];
    if (n > 64) {
        text[0] = '\0';
        return 0;
    }
    uint32_t words[64];
    value.store(words, n);
    int count = 0;
    // Expects held form: its lowest word is the most significant one of the number, so walking
    // upwards gives the bytes in big-endian order.
    for (uint32_t i = 0; i < n; ++i)
        for (int b = 3; b >= 0; --b)
            bytes[count++] = static_cast<unsigned char>(words[i] >> (8 * b));
    int skip = 0;
    // Only a one-word value loses its leading zeros: 65537 goes out as the three bytes 01 00 01.
    // Longer values stay a multiple of four bytes, which LoadKeyValue insists on.
    if (n == 1)
        while (skip < 3 && bytes[skip] == 0)
            ++skip;
    if (count - skip == 0) {
        text[0] = '\0';
        return 0;
    }
    return encode_base64(bytes + skip, text, unsigned(count - skip));
}

// Takes up to four big-endian bytes: 01 00 01 gives 65537. An empty input sets the value to 0 and
// returns 0.
int CRSASecurity::LoadKeyValue(vlong& value, const unsigned char* bytes, int count)
{
    uint32_t word = 0;
    for (int i = 0; i < count; ++i)
        word = word << 8 | bytes[i];
    value = word;
    return count > 0 ? 1 : 0;
}

int CRSASecurity::LoadKeyValue(vlong& value, const char* text, int length)
{
    unsigned char bytes[kTextMax / 4 * 3 + 1];
    const int count = decode(text, length, bytes);
    // Longer values must be whole words. Zeroing the value on failure makes the is_zero tests
    // elsewhere treat it as not loaded.
    if (count < 0 || (count > 4 && count % 4 != 0)) {
        value = 0;
        return 0;
    }
    if (count <= 4)
        return LoadKeyValue(value, bytes, count);
    const int words = count / 4;
    uint32_t w[kTextMax / 4 * 3 / 4 + 1];
    // The first four bytes go to w[0], the lowest word for load, so the value comes out in held
    // form without a call of Format.
    for (int i = 0; i < words; ++i)
        w[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
               bytes[4 * i + 3];
    value.set_negative(0);
    value.load(w, uint32_t(words));
    return words;
}

int CRSASecurity::UsePKCS1CodeSHA160Hash(const char* authorization, unsigned char* block, int length)
{
    // Two leading bytes plus the 36 from the zero separator to the end make 38; anything shorter
    // would give the padding a negative length.
    if (length < 38)
        return 0;
    unsigned char hash[kTextMax / 4 * 3 + 1];
    int count = decode(authorization, int(std::strlen(authorization)), hash);
    if (count > 20)
        count = 20;
    block[0] = 0x00;
    block[1] = 0x01;
    // For a length of 48: 00 01, ten FF bytes, 00 at 12, the 15 fixed bytes from 13, and the hash
    // from 28 to 47.
    std::memset(block + 2, 0xFF, size_t(length - 38));
    block[length - 36] = 0x00;
    std::memcpy(block + length - 35, kDigestInfo, sizeof kDigestInfo);
    // Cleared first so that a hash text of fewer than 20 bytes is followed by zeros.
    std::memset(block + length - 20, 0, 20);
    if (count > 0)
        std::memcpy(block + length - 20, hash, size_t(count));
    return length;
}

// The counterpart of the builder above, told apart by its argument order. It needs a full 20-byte
// hash, and since positions are taken from the block's end, the hash must be its last 20 bytes.
int CRSASecurity::UsePKCS1CodeSHA160Hash(const unsigned char* block, int length, const char* authorization)
{
    if (length < 36)
        return 0;
    unsigned char hash[kTextMax / 4 * 3 + 1];
    const int count = decode(authorization, int(std::strlen(authorization)), hash);
    if (count < 20)
        return 0;
    if (block[0] != 0x00 || block[1] != 0x01)
        return 0;
    for (int i = 2; i < length - 36; ++i)
        if (block[i] != 0xFF)
            return 0;
    if (block[length - 36] != 0x00 || std::memcmp(block + length - 35, kDigestInfo, sizeof kDigestInfo) != 0)
        return 0;
    return std::memcmp(block + length - 20, hash, 20) == 0 ? 1 : 0;
}

void CRSASecurity::startElement(const char* name, const char**)
{
    // Names match by prefix and the first hit wins, so "DP" and "DQ" must stand before "D";
    // otherwise they would be stored as D. The service column is 0 for the private parts, so a
    // service's text cannot overwrite them.
    static const struct {
        const char* name;
        unsigned char keyFile;
        unsigned char service;
    } kNames[] = {{"Modulus", 1, 1}, {"Exponent", 2, 2}, {"P", 3, 0}, {"Q", 4, 0},
                  {"DP", 0, 0},      {"DQ", 0, 0},       {"InverseQ", 0, 0}, {"D", 5, 0}};
    m_CurrentElement = 0;
    for (const auto& n : kNames) {
        if (std::strncmp(name, n.name, std::strlen(n.name)) == 0) {
            m_CurrentElement = m_ReadingMode == 2 ? n.keyFile : m_ReadingMode == 1 ? n.service : 0;
            return;
        }
    }
}

void CRSASecurity::charData(const char* text, int length)
{
    const unsigned char element = m_CurrentElement;
    // Used up by the first piece of text, so line breaks after a closing tag are not taken as a
    // value. A value therefore has to arrive in one call.
    m_CurrentElement = 0;
    if (element == 0 || length <= 0)
        return;
    auto keep = [&](char* out, int size) {
        const int n = length < size - 1 ? length : size - 1;
        std::memcpy(out, text, size_t(n));
        out[n] = '\0';
    };
    switch (element) {
    case 1:
        if (m_ReadingMode == 2) {
            LoadKeyValue(m_Key.m, text, length);
            // The text is kept as read because GetPrivateKey sends it out again without encoding
            // the number anew.
            keep(m_ModulusText, kModulusText);
        } else {
            LoadKeyValue(m_ServiceModulus, text, length);
        }
        break;
    case 2:
        if (m_ReadingMode == 2) {
            LoadKeyValue(m_Key.e, text, length);
            keep(m_ExponentText, kExponentText);
        } else {
            LoadKeyValue(m_ServiceExponent, text, length);
        }
        break;
    case 3:
        LoadKeyValue(m_Key.p, text, length);
        break;
    case 4:
        LoadKeyValue(m_Key.q, text, length);
        break;
    case 5:
        LoadKeyValue(m_D, text, length);
        break;
    default:
        break;
    }
}

void CRSASecurity::DefinePrivateKey()
{
    KeyLock lock;
    if (m_KeyDefined)
        return;
    // Set before the work starts, so each object tries once, whether or not a key results.
    m_KeyDefined = 1;
    struct tfshdr* header = mon_tfsstat(kKeyFile);
    if (header == nullptr) {
        KeyCreate(384);
    } else if (header->rawsize == 0) {
        // What is left of a key whose writing failed: as at a first start.
        g_Log.AddEntry(10, const_cast<char*>("KEY.XML empty: a new key is made"), nullptr);
        KeyCreate(384);
    }
    // Looked up again because KeyCreate may just have written the file. A new key is read back
    // too, since only the parse fills the modulus and exponent texts.
    header = mon_tfsstat(kKeyFile);
    if (header == nullptr || header->rawsize >= kKeyFileMax)
        return;
    const int size = int(header->rawsize);
    unsigned char* buffer = new unsigned char[kKeyFileMax];
    std::memset(buffer, 0, kKeyFileMax);
    if (mon_tfsopen(kKeyFile, TFS_WHOLEFILE, buffer) >= 0)
        ReadKeyFile(buffer, size);
    delete[] buffer;
}

void CRSASecurity::ReadKeyFile(const unsigned char* text, int size)
{
    m_ReadingMode = 2;
    XML_Reset();
    // Not marked as final, so a text that stops early is not reported as an error here;
    // KeyFileIsWhole judges by the values that arrived.
    XML_Parse(m_Parser, reinterpret_cast<const char*>(text), size, 0);
}

bool CRSASecurity::KeyFileIsWhole(const unsigned char* text, unsigned long size)
{
    if (text == nullptr || size == 0 || size >= kKeyFileMax)
        return false;
    // A separate object does the parsing, so the key in use is untouched. WriteKeyFile puts D
    // last, so a file cut off before it is refused.
    CRSASecurity reader;
    reader.ReadKeyFile(text, int(size));
    return !reader.m_Key.m.is_zero() && !reader.m_Key.e.is_zero() && !reader.m_Key.p.is_zero() &&
           !reader.m_Key.q.is_zero() && !reader.m_D.is_zero() && reader.m_ModulusText[0] != '\0' &&
           reader.m_ExponentText[0] != '\0';
}

// Despite the name, only the modulus and the exponent go out. The text buffer must hold 300 bytes;
// the returned length is what the full text needs, even if it was cut.
int CRSASecurity::GetPrivateKey(char* text, int* length)
{
    const int n = std::snprintf(text, 300, "<RSAKeyValue><Modulus>%s</Modulus><Exponent>%s</Exponent></RSAKeyValue>",
                                m_ModulusText, m_ExponentText);
    if (length)
        *length = n;
    return n;
}

void CRSASecurity::DefinePublicKey(const char* text)
{
    // An empty text leaves the service key loaded earlier in place.
    if (text == nullptr || text[0] == '\0')
        return;
    m_ReadingMode = 1;
    m_CurrentElement = 0;
    XML_Reset();
    XML_Parse(m_Parser, text, int(std::strlen(text)), 1);
}

// Stays 0 until both the device's key and the service's public key have been loaded.
int CRSASecurity::GetSecurityEnabled() const
{
    return !m_Key.m.is_zero() && !m_Key.e.is_zero() && !m_D.is_zero() && !m_ServiceModulus.is_zero() &&
                   !m_ServiceExponent.is_zero()
               ? 1
               : 0;
}

int CRSASecurity::ComputeSignature(const char* authorization, char* signature)
{
    if (!m_KeyDefined || m_Key.m.is_zero() || m_D.is_zero() || authorization == nullptr)
        return 0;
    const vlong m = number_form(m_Key.m), d = number_form(m_D);
    // A 384-bit modulus has 12 words, so k is 48. Below 38 the block has no room for its fixed
    // parts, and above 196 it would not fit the arrays.
    const int k = int(4 * word_count(m_Key.m));
    if (k > 4 * 49 || k < 38)
        return 0;
    unsigned char block[4 * 49];
    UsePKCS1CodeSHA160Hash(authorization, block, k);
    // With the primes at hand the power is taken modulo each of them: the
    // same signature for a fraction of the work.
    const vlong p = number_form(m_Key.p), q = number_form(m_Key.q);
    // The primes are used only when they multiply to the modulus; otherwise the plain power with m
    // is taken.
    const bool primes = p > 1 && q > 1 && p != q && p * q == m;
    const vlong b = from_bytes(block, k);
    // A modulus that is not a key made here (even, say) has no power: no
    // signature.
    vlong s;
    if (!(primes ? crt_power(b, d, p, q, s) : modexp(b, d, m, s)))
        return 0;
    unsigned char out[4 * 49];
    // Writes all k bytes, leading zeros included, so the signature's length depends only on the
    // modulus.
    to_bytes(s, out, k);
    encode_base64(out, signature, unsigned(k));
    return 1;
}

int CRSASecurity::ConfirmSignature(const char* authorization, const char* signature)
{
    if (!m_KeyDefined || m_ServiceExponent.is_zero() || m_ServiceModulus.is_zero() || authorization == nullptr ||
        signature == nullptr)
        return 0;
    unsigned char bytes[kTextMax / 4 * 3 + 1];
    const int count = decode(signature, int(std::strlen(signature)), bytes);
    if (count <= 0)
        return 0;
    // Raising the signature to the service's exponent gives back the padded block, which is then
    // compared with the expected hash.
    const vlong M = number_form(m_ServiceModulus), E = number_form(m_ServiceExponent);
    const int k = int(4 * word_count(m_ServiceModulus));
    if (k > 4 * 49)
        return 0;
    vlong v;
    if (!modexp(from_bytes(bytes, count), E, M, v))
        return 0;  // not a key (an even modulus, say): the check fails
    unsigned char block[4 * 49];
    to_bytes(v, block, k);
    return UsePKCS1CodeSHA160Hash(block, k, authorization);
}

void CRSASecurity::KeyCreate(uint32_t bits)
{
    g_Log.AddEntry(10, const_cast<char*>("Signature Created"), nullptr);
    // Half the bits go to each prime: 384 bits give 192 per prime, which is a seed of 24 bytes.
    // The cap of 64 leaves room for the terminator in the 65-byte arrays.
    uint32_t h = bits / 2;
    uint32_t length = h / 8;
    if (length > 64)
        length = 64;
    if (length == 0)
        return;
    char first[65] = {}, second[65] = {};
    if (board_entropy(first, length) != 0 || board_entropy(second, length) != 0)
        return;  // no key without unpredictable seeds: signing stays off
    for (char* seed : {first, second}) {
        // The seeds are passed as C strings, so a zero byte would end one early.
        for (uint32_t i = 0; i < length; ++i)
            if (seed[i] == 0)
                seed[i] = 1;
        // Two 192-bit numbers with both top bits set multiply to at least 9/16 of 2^384, which
        // keeps the full 384 bits.
        seed[0] = char(static_cast<unsigned char>(seed[0]) | 0xC0);
        seed[length - 1] = char(static_cast<unsigned char>(seed[length - 1]) | 0x01);
        seed[length] = '\0';
    }
    private_key key;
    key.create(first, second);
    // The key was made from these seeds, so they are not left on the stack.
    std::memset(first, 0, sizeof first);
    std::memset(second, 0, sizeof second);
    // Must come before the Format calls: the arithmetic needs p, q and e as numbers, not in held
    // form.
    m_D = modinv(key.e, (key.p - 1) * (key.q - 1));
    m_Key = key;
    Format(m_Key.m);
    Format(m_Key.e);
    Format(m_Key.p);
    Format(m_Key.q);
    Format(m_D);
    WriteKeyFile();
}

void CRSASecurity::WriteKeyFile()
{
    // Held so that a thread ended in the middle (a stop of the controller)
    // leaves no block behind: the key's text is wiped whichever way it goes.
    struct KeyText {
        char bytes[1000];
        ~KeyText() { std::memset(bytes, 0, sizeof bytes); }
    };
    std::unique_ptr<KeyText> held(new KeyText());
    char* text = held->bytes;
    char value[kTextMax + 4];
    int used = std::snprintf(text, 1000, "<RSAKeyValue>\r\n");
    const struct {
        const char* name;
        const vlong* value;
    } kLines[] = {{"Modulus", &m_Key.m}, {"Exponent", &m_Key.e}, {"P", &m_Key.p}, {"Q", &m_Key.q}, {"D", &m_D}};
    for (const auto& line : kLines) {
        // A value whose base64 text would exceed kTextMax is written as an empty element instead
        // of overrunning the buffer.
        if (word_count(*line.value) > kTextMax / 4 * 3 / 4) {
            value[0] = '\0';
        } else {
            EncodeVlong(value, *line.value);
        }
        used += std::snprintf(text + used, size_t(1000 - used), "<%s>%s</%s>\r\n", line.name, value, line.name);
        // snprintf returns the length it wanted, so reaching 1000 means the text was cut; nothing
        // is written then and the stored file stays as it is.
        if (used >= 1000)
            return;
    }
    used += std::snprintf(text + used, size_t(1000 - used), "</RSAKeyValue>\r\n");
    if (used >= 1000)
        return;
    mon_tfsadd(kKeyFile, nullptr, "", reinterpret_cast<unsigned char*>(text), used);

    // No card: flash alone holds the key; the start copies it to a card.
    if (!g_SystemManager.IsCardReady())
        return;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    CHAR* current = nullptr;
    FX_LOCAL_PATH* saved = nullptr;
    // FileX returns a pointer to the string inside its path structure; stepping back by the
    // member's offset recovers the structure that the restore call needs.
    if (fx_directory_local_path_get(media, &current) == FX_SUCCESS && current)
        saved = reinterpret_cast<FX_LOCAL_PATH*>(reinterpret_cast<char*>(current) -
                                                 offsetof(FX_LOCAL_PATH, fx_path_string));
    fx_directory_local_path_clear(media);
    // The mirror's card copy: where the card cannot take it, the card's old
    // key stays and flash holds the new one over it.
    g_SystemManager.Write_SDCard_File(kKeyFile);
    // Puts the calling thread back into the folder it was working in; a thread without a local
    // path has nothing to restore.
    if (saved)
        fx_directory_local_path_restore(media, saved);
}
