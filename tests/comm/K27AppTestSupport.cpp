/*
 * Plays the link below a CK27ApplicationLayer: a request is built as a byte vector, given its
 * checksum and passed to ProcessData, and what the layer sends down lands in the catcher, where
 * the host reads it back. SendFile and RetrieveFile chain such requests into whole transfers and
 * stop at the first reply that is too short or carries a status other than 0. The free functions
 * build the request fields, numbers low byte first, and supply test data, compression and shell
 * output.
 */
#include "K27AppTestSupport.h"

#include <cstdio>
#include <zlib.h>

K27Host::K27Host(uint8_t multiplier) : m_pLayer(new CK27ApplicationLayer())
{
    m_pLayer->SetLayers(nullptr, &m_Catcher);
    m_Catcher.SetLayers(m_pLayer.get(), nullptr);
    m_pLayer->m_byMultiplier = multiplier;
}

// The handler runs while the layer can still reach the catcher: the members are destroyed only
// after this body, the catcher first.
K27Host::~K27Host() { m_pLayer->FileRxTimeoutHandler(); }

Bytes K27Host::Request(const Bytes& payload)
{
    // Without this, a reply to an earlier request would pass for the answer to this one.
    m_Catcher.replies.clear();
    Bytes packet = payload;
    uint8_t sum = 0;
    for (uint8_t b : payload)
        sum = static_cast<uint8_t>(sum + b);
    // Makes payload and checksum add up to 0 modulo 256: a sum of 0x83 gives 0x7D.
    packet.push_back(static_cast<uint8_t>(-sum));
    m_pLayer->ProcessData(packet.data(), packet.size());
    return m_Catcher.replies.empty() ? Bytes() : m_Catcher.replies.back();
}

Bytes K27Host::Command(uint8_t code, uint8_t byte2, const Bytes& args)
{
    Bytes payload = {0x80, code, byte2};
    payload.insert(payload.end(), args.begin(), args.end());
    return Request(payload);
}

int K27Host::SendFile(const std::string& name, const std::string& data, uint16_t blockSize, bool compressed,
                      uint32_t time)
{
    const std::string wire = compressed ? Deflate(data) : data;
    // Rounds up, so blockSize must not be 0: 1025 bytes in blocks of 512 give 1536 / 512 = 3.
    // Empty data gives 0; the request then announces one block, but the loop sends none.
    const uint32_t blocks = static_cast<uint32_t>((wire.size() + blockSize - 1) / blockSize);
    Bytes reply = Request(SendRequest(compressed ? 20 : 1, name, time, blocks ? blocks : 1, blockSize,
                                      static_cast<uint32_t>(wire.size()), static_cast<uint32_t>(data.size())));
    if (reply.size() < 3 || reply[2] != 0)
        return reply.size() < 3 ? -1 : reply[2];
    for (uint32_t n = 1; n <= blocks; ++n) {
        reply = Request(BlockRequest(n, wire.substr((n - 1) * blockSize, blockSize)));
        if (reply.size() < 3 || reply[2] != 0)
            return reply.size() < 3 ? -1 : reply[2];
    }
    return 0;
}

int K27Host::RetrieveFile(const std::string& name, uint8_t mode, std::string* data, Bytes* opening)
{
    data->clear();
    Bytes args = NameField(name);
    Bytes reply = Command(2, mode, args);
    if (opening)
        *opening = reply;
    if (reply.size() != 152)
        return -1;
    if (reply[124] != 0)
        return reply[124];
    // The count comes in two 16-bit halves, as in SendRequest: 02 00 at 116 and 01 00 at 129 mean
    // 0x10002 = 65538 blocks.
    const uint32_t blocks = reply[116] | (reply[117] << 8) | (reply[129] << 16) | (reply[130] << 24);
    for (uint32_t n = 1; n <= blocks; ++n) {
        Bytes number;
        Put32(&number, n);
        Bytes block = Command(6, 0, number);
        // The 100 tells a failed block from a refused opening; a reply of 3 to 7 bytes with status
        // 0 gives exactly 100.
        if (block.size() < 8 || block[2] != 0)
            return block.size() < 3 ? -1 : 100 + block[2];
        data->append(block.begin() + 8, block.end());
    }
    return 0;
}

Bytes NameField(const std::string& name, size_t size)
{
    // A name that fills the field or is longer is cut to it and has no zero after it.
    Bytes field(size, 0);
    for (size_t i = 0; i < name.size() && i < size; ++i)
        field[i] = static_cast<uint8_t>(name[i]);
    return field;
}

void Put16(Bytes* b, uint32_t v)
{
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes* b, uint32_t v)
{
    Put16(b, v);
    Put16(b, v >> 16);
}

Bytes SendRequest(uint8_t code, const std::string& name, uint32_t time, uint32_t blocks, uint16_t blockSize,
                  uint32_t size, uint32_t storedSize)
{
    Bytes r = {0x80, code, 0};
    Bytes field = NameField(name);
    r.insert(r.end(), field.begin(), field.end());
    Put32(&r, time);
    Put16(&r, blocks);
    Put16(&r, blockSize);
    Put32(&r, size);
    Put32(&r, storedSize);
    Put16(&r, blocks >> 16);
    return r;
}

Bytes BlockRequest(uint32_t number, const std::string& data)
{
    Bytes r = {0x80, 5, 0};
    Put32(&r, number);
    Put16(&r, 0);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

std::string Pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so a higher byte is taken.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

std::string Deflate(const std::string& data)
{
    // The worst-case size, so compress2 has room enough; it then sets size to the length really
    // used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}
