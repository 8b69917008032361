// Both MD5 modules against the RFC 1321 suite and against md5sum for random
// messages fed in random pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "services/MD5.h"
#include "services/MD5Auth.h"

namespace {
// Two lowercase digits for each byte, the form md5sum prints, so a digest compares as a plain
// string with the suite's text and with Md5sum's result.
std::string Hex(const unsigned char d[16])
{
    char out[33];
    // Each snprintf also writes a terminator, which the next pair overwrites; the last one lands
    // in out[32], hence 33 characters for 32 digits.
    for (int i = 0; i < 16; ++i)
        snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// CalculateMD5 takes the digest buffer last and a signed length, while MD5_H in One1 takes the
// digest first and an unsigned length.
std::string One2(const std::string& s)
{
    unsigned char d[16];
    CalculateMD5(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()), d);
    return Hex(d);
}

std::string One1(const std::string& s)
{
    unsigned char d[16];
    MD5_H(d, reinterpret_cast<const unsigned char*>(s.data()), unsigned(s.size()));
    return Hex(d);
}

// Feeds the message in the given piece lengths (the rest in one last piece).
std::string Split2(const std::vector<unsigned char>& m, const std::vector<size_t>& pieces)
{
    MD5Context_2 c;
    MD5Init_2(&c);
    size_t at = 0;
    for (size_t n : pieces) {
        // A piece is cut to what is left, so a list longer than the message ends in empty updates.
        // With {64, 0, 64} a 65-byte message goes in as 64, 0 and 1, and the rest after the loop
        // is 0 bytes.
        n = std::min(n, m.size() - at);
        MD5Update_2(&c, m.data() + at, unsigned(n));
        at += n;
    }
    MD5Update_2(&c, m.data() + at, unsigned(m.size() - at));
    unsigned char d[16];
    MD5Final_2(d, &c);
    return Hex(d);
}

std::string Split1(const std::vector<unsigned char>& m, const std::vector<size_t>& pieces)
{
    MD5_CTX c;
    MD5Init(&c);
    size_t at = 0;
    for (size_t n : pieces) {
        // The same cutting as in Split2, so both modules see identical piece lengths for a given
        // message.
        n = std::min(n, m.size() - at);
        MD5Update(&c, m.data() + at, unsigned(n));
        at += n;
    }
    MD5Update(&c, m.data() + at, unsigned(m.size() - at));
    unsigned char d[16];
    MD5Final(d, &c);
    // the context is cleared after the final step
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&c);
    // The digest is already in d, so wiping the context does not touch the result. Every byte of
    // the struct is checked, not just chosen fields.
    for (size_t i = 0; i < sizeof c; ++i)
        EXPECT_EQ(raw[i], 0) << "context byte " << i;
    return Hex(d);
}

std::string Md5sum(const std::vector<unsigned char>& m)
{
    // mkstemp writes the real name over the X's, so the path must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/md5test-XXXXXX";
    int fd = mkstemp(path);
    // The function returns a value, so it can use only EXPECT checks; ASSERT needs a void
    // function.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, m.data(), m.size()), ssize_t(m.size()));
    close(fd);
    std::string cmd = std::string("md5sum ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    // Zero-filled, so that a failed fgets yields 32 NUL characters, which match no digest.
    char line[128] = {0};
    EXPECT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    unlink(path);
    // md5sum prints the 32 digits first and the file name after them.
    return std::string(line, 32);
}
} // namespace

TEST(MD5, Rfc1321SuiteBothModules)
{
    const struct { const char* text; const char* digest; } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        EXPECT_EQ(One2(c.text), c.digest) << '"' << c.text << '"';
        EXPECT_EQ(One1(c.text), c.digest) << '"' << c.text << '"';
    }
}

TEST(MD5, OneShotWritesExactlySixteenBytes)
{
    // The digest goes to bytes 2 to 17, which leaves two guard bytes of 0xAA on either side to
    // show a write outside it.
    unsigned char out[20];
    memset(out, 0xAA, sizeof out);
    CalculateMD5(reinterpret_cast<const unsigned char*>("abc"), 3, out + 2);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xAA);
    EXPECT_EQ(out[18], 0xAA);
    EXPECT_EQ(out[19], 0xAA);
    memset(out, 0xAA, sizeof out);
    MD5_H(out + 2, reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(out[1], 0xAA);
    EXPECT_EQ(out[18], 0xAA);
    EXPECT_EQ(Hex(out + 2), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, SplitUpdatesAgreeWithMd5sum)
{
    // The fixed seed gives the same lengths, messages and random splits on each run, so a failure
    // can be repeated.
    std::mt19937 rng(1321);
    // lengths around the padding limits, then random ones
    std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096};
    for (int i = 0; i < 12; ++i)
        lengths.push_back(rng() % 20000);
    // MD5 appends at least one padding byte and eight length bytes: 55 + 1 + 8 = 64 still fits one
    // block, while 56 needs a second. 119 and 120 are the same pair one block later.
    for (size_t len : lengths) {
        std::vector<unsigned char> m(len);
        for (auto& b : m)
            b = static_cast<unsigned char>(rng());
        const std::string want = Md5sum(m);
        // Built anew for each length, because the first random piece may be anything from 0 to the
        // whole message.
        const std::vector<std::vector<size_t>> splits = {
            {},                    // one update
            {0, 0, 63, 1},         // empty updates, 63 then 1
            {64, 0, 64},           // exactly on block boundaries
            {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987},
            {size_t(rng() % (len + 1)), size_t(rng() % 200), size_t(rng() % 70)},
        };
        for (const auto& s : splits) {
            EXPECT_EQ(Split2(m, s), want) << "length " << len;
            EXPECT_EQ(Split1(m, s), want) << "length " << len;
        }
    }
}
