// The K27 command layer under test: a layer whose lower layer keeps every
// reply, and builders of the requests the control software sends.
#ifndef TESTS_COMM_K27APPTESTSUPPORT_H
#define TESTS_COMM_K27APPTESTSUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/CK27ApplicationLayer.h"
#include "comm/CProtocol.h"

using Bytes = std::vector<uint8_t>;

// Keeps what the command layer sends down.
class ReplyCatcher : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(unsigned char* data, unsigned long length) override
    {
        replies.emplace_back(data, data + length);
        return 0;
    }
    int ProcessData(unsigned char*, unsigned long) override { return -1; }
    std::vector<Bytes> replies;
};

class K27Host {
public:
    explicit K27Host(uint8_t multiplier = 1);
    ~K27Host();
    // Hands one request to the layer (with its checksum byte after it, as
    // the link layer does); the last reply, empty when none came.
    Bytes Request(const Bytes& payload);
    // Every reply of the last request.
    const std::vector<Bytes>& Replies() const { return m_Catcher.replies; }

    // A controller command: 0x80, code, byte 2, arguments.
    Bytes Command(uint8_t code, uint8_t byte2, const Bytes& args = Bytes());
    // A whole send (commands 1 or 20 and the blocks): the status of the last
    // reply, or of the first that was not 0.
    int SendFile(const std::string& name, const std::string& data, uint16_t blockSize, bool compressed = false,
                 uint32_t time = 1700000000);
    // A whole retrieval: the status of the opening reply; the data through
    // *data (long blocks cut as the reply says, normal ones as sent).
    int RetrieveFile(const std::string& name, uint8_t mode, std::string* data, Bytes* opening = nullptr);

    CK27ApplicationLayer& Layer() { return *m_pLayer; }

private:
    std::unique_ptr<CK27ApplicationLayer> m_pLayer;
    ReplyCatcher m_Catcher;
};

// Request pieces.
Bytes NameField(const std::string& name, size_t size = 110);
void Put16(Bytes* b, uint32_t v);
void Put32(Bytes* b, uint32_t v);
Bytes SendRequest(uint8_t code, const std::string& name, uint32_t time, uint32_t blocks, uint16_t blockSize,
                  uint32_t size, uint32_t storedSize);
Bytes BlockRequest(uint32_t number, const std::string& data);
std::string Deflate(const std::string& data);
// Bytes of every value, the same for the same seed.
std::string Pattern(size_t size, unsigned seed = 1);
// Output of a shell command (stdout only).
std::string Shell(const std::string& command);

#endif
