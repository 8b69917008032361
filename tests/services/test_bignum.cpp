// SHA-1, the big-number library, the prime search and 64-bit decimal text,
// checked against Python's integers and hashlib, and against openssl.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "board_host.h"
#include "services/CSHA1.h"
#include "services/int64.h"
#include "services/monty.h"
#include "services/prime_factory.h"
#include "services/private_key.h"
#include "services/vlong.h"
#include "ShellCommand.h"

namespace {

// Repeatable entropy for the Miller-Rabin bases.
std::mt19937_64 g_entropy(7);
// Each output byte takes the low eight bits of one fresh 64-bit draw. The generator is seeded once
// for the process and not reset between tests, so the bytes a test receives depend on how many
// draws were made before it.
int TestEntropy(void* buffer, size_t length)
{
    // The buffer may have any length, zero included: the loop then draws nothing and the call
    // still reports success with 0.
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(g_entropy());
    return 0;
}

// Fixture for the tests here: the entropy source is process-wide, so it is put in before each test
// and taken out after it, which keeps TestEntropy from staying in place for tests of other suites.
class Crypto : public ::testing::Test {
protected:
    void SetUp() override { board_set_entropy_source(TestEntropy); }
    void TearDown() override { board_set_entropy_source(nullptr); }
};

// Runs a Python script over an input text; returns its output lines.
std::vector<std::string> Python(const std::string& script, const std::string& input)
{
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal. The paths below may be built only after the call.
    char dir[] = "/tmp/r7bnXXXXXX";
    EXPECT_NE(nullptr, mkdtemp(dir));
    const std::string s = std::string(dir) + "/s.py", in = std::string(dir) + "/in.txt";
    // Both streams are temporaries and close at the end of their own statement. The script and its
    // input are therefore complete on disk before the shell starts Python.
    std::ofstream(s) << script;
    std::ofstream(in) << input;
    std::istringstream lines(Shell("python3 " + s + " < " + in, nullptr, false));
    std::vector<std::string> out;
    // getline drops the newline and adds no empty element for the last one, so n printed lines
    // give exactly n strings and the result compares directly with a vector of expected lines.
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    Shell(std::string("rm -rf ") + dir);
    return out;
}

// Signed hexadecimal text of a number ("-1f", "0").
std::string Hex(const vlong& x)
{
    // Rounds up to whole words: 33 bits need 2 words, 32 bits need 1. Zero has no bits and returns
    // before the sign is looked at, so a zero with its sign flag set also prints as "0" and
    // w[words - 1] stays in range.
    const uint32_t words = (x.bits() + 31) / 32;
    if (words == 0)
        return "0";
    std::vector<uint32_t> w(words);
    x.store(w.data(), words);
    std::string out = x.is_negative() ? "-" : "";
    char part[9];
    // The top word is printed without padding and the lower ones with eight digits. The words {5,
    // 1}, lowest first, give "1" and then "00000005", which is the form Python's format(v, 'x')
    // prints.
    snprintf(part, sizeof part, "%x", w[words - 1]);
    out += part;
    // The test runs before the decrement, so the unsigned index goes from words - 2 down to 0 and
    // a one-word number skips the loop.
    for (uint32_t i = words - 1; i-- > 0;) {
        snprintf(part, sizeof part, "%08x", w[i]);
        out += part;
    }
    return out;
}

// Inverse of Hex. The text is taken by value because the sign is cut off the local copy before the
// digits are split into words.
vlong FromHex(std::string text)
{
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.erase(0, 1);
    }
    std::vector<uint32_t> w;
    // Works from the end of the text, as the words are stored lowest first: "123456789" gives
    // 0x23456789 and then 0x1. Only the last piece taken can be shorter than eight digits, and no
    // piece is empty because end is above 0.
    for (size_t end = text.size(); end > 0;) {
        const size_t begin = end >= 8 ? end - 8 : 0;
        w.push_back(uint32_t(std::stoul(text.substr(begin, end - begin), nullptr, 16)));
        end = begin;
    }
    vlong x;
    x.load(w.data(), uint32_t(w.size()));
    x.set_negative(negative);
    return x;
}

// x^e mod m for a modulus the exponentiation takes.
vlong Power(const vlong& x, const vlong& e, const vlong& m)
{
    vlong result;
    EXPECT_TRUE(modexp(x, e, m, result));
    return result;
}

// Random signed test value as hexadecimal text. The caller's generator is passed by reference, so
// the order of the calls fixes the values; adding a draw anywhere changes every later case.
std::string RandomHex(std::mt19937_64& rng, unsigned maxBits)
{
    // The length is first drawn in bits, 1 to maxBits, and then rounded up to whole digits. With
    // maxBits 17 a draw of 17 gives (17 + 3) / 4 = 5 digits, so a value can reach 20 bits.
    const unsigned bits = 1 + rng() % maxBits;
    std::string out;
    for (unsigned i = 0; i < (bits + 3) / 4; ++i)
        out += "0123456789abcdef"[rng() % 16];
    // Runs of zero and all-ones words test the carries and the trimming.
    if (rng() % 4 == 0 && out.size() > 16)
        out.replace(out.size() - 16, 8, rng() % 2 ? "00000000" : "ffffffff");
    // Python prints no leading zeros, and the results are compared as text. The last digit is kept
    // so that zero remains "0" and not an empty string.
    while (out.size() > 1 && out[0] == '0')
        out.erase(0, 1);
    // About a third of the values turn negative. The sign can also fall on a zero and give "-0",
    // which Python reads as 0, so the library has to treat a zero with its sign flag set as plain
    // zero.
    return (rng() % 3 == 0 ? "-" : "") + out;
}

// Reads one message per line as hex digits. An empty line is the empty message and still prints a
// digest, so the output stays in step with the messages sent.
const char* kHashScript = R"(
import hashlib, sys
for line in sys.stdin:
    print(hashlib.sha1(bytes.fromhex(line.strip())).hexdigest().upper())
)";

// Hashes the message in the given pieces and returns the dashed text. Whatever the pieces leave
// over goes into one last Build, so an empty list means a single call, and the digest must not
// depend on the cuts.
std::string Sha1Text(const std::string& message, const std::vector<size_t>& pieces)
{
    CSHA1 sha;
    sha.Reset();
    size_t at = 0;
    for (size_t n : pieces) {
        // Limits a piece to what is left. For the 56-byte message with pieces {3, 60} the calls
        // get 3, then 53, then 0 bytes, so a Build of nothing is covered too.
        n = std::min(n, message.size() - at);
        sha.Build(reinterpret_cast<const unsigned char*>(message.data()) + at, unsigned(n));
        at += n;
    }
    sha.Build(reinterpret_cast<const unsigned char*>(message.data()) + at, unsigned(message.size() - at));
    sha.Final();
    // Twenty bytes as two digits each, nineteen dashes and the closing zero: 40 + 19 + 1 = 60.
    char text[60] = {};
    sha.Fetch(text);
    return text;
}

}  // namespace

TEST_F(Crypto, Sha1KnownDigestsAndPieces)
{
    EXPECT_EQ(Sha1Text("abc", {}), "A9-99-3E-36-47-06-81-6A-BA-3E-25-71-78-50-C2-6C-9C-D0-D8-9D");
    EXPECT_EQ(Sha1Text("", {}), "DA-39-A3-EE-5E-6B-4B-0D-32-55-BF-EF-95-60-18-90-AF-D8-07-09");
    // At 56 bytes the padding byte and the 8-byte length no longer fit into the same 64-byte block
    // (56 + 1 + 8 = 65), so Final has to run a second block.
    EXPECT_EQ(Sha1Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", {3, 60}),
              "84-98-3E-44-1C-3B-D2-6E-BA-AE-4A-A1-F9-51-29-E5-E5-46-70-F1");
    // The pieces meet the 64-byte block edge from each side: 1 + 63 fills a block, 64 is a whole
    // one, 65 leaves one byte waiting, and 4096 then starts at an offset of one. The other 995711
    // bytes come in the last call.
    EXPECT_EQ(Sha1Text(std::string(1000000, 'a'), {1, 63, 64, 65, 4096}),
              "34-AA-97-3C-D4-C4-DA-A4-F6-1E-EB-2B-DB-AD-27-31-65-34-01-6F");

    std::mt19937_64 rng(11);
    std::vector<std::string> messages, mine;
    std::string input;
    for (int i = 0; i < 60; ++i) {
        std::string m(rng() % 300, '\0');
        for (char& c : m)
            c = char(rng());
        std::vector<size_t> pieces;
        // At most six cuts, zero lengths included. Bytes still left when the sixth is made are
        // hashed by the closing Build in Sha1Text.
        for (size_t left = m.size(); left > 0 && pieces.size() < 6;) {
            size_t n = rng() % (left + 1);
            pieces.push_back(n);
            left -= n;
        }
        std::string text = Sha1Text(m, pieces);
        // hashlib prints no dashes, so they are removed before the comparison; the script supplies
        // the capitals.
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        mine.push_back(text);
        static const char* hex = "0123456789abcdef";
        for (unsigned char c : m) {
            input += hex[c >> 4];
            input += hex[c & 15];
        }
        input += "\n";
    }
    EXPECT_EQ(Python(kHashScript, input), mine);

    // The raw digest of "abc" must agree with the first and last bytes of the text form checked
    // above, A9 and 9D.
    CSHA1 sha;
    sha.Reset();
    sha.Build(reinterpret_cast<const unsigned char*>("abc"), 3);
    sha.Final();
    unsigned char raw[20];
    sha.FetchRawDigest(raw);
    EXPECT_EQ(raw[0], 0xA9);
    EXPECT_EQ(raw[19], 0x9D);
    char high, low;
    CSHA1::Lower(0xAB, high, low);
    EXPECT_EQ(std::string() + high + low, "ab");
    // Only the return value counts here; this digest is already finished and is not read again.
    EXPECT_EQ(sha.Build("text"), 1);
}

// Every operation on random signed values up to 1600 bits against Python.
TEST_F(Crypto, ArithmeticEqualsPythonIntegers)
{
    // Python rounds division down, so -7 // 3 is -3 and -7 % 3 is 2. The library cuts toward zero
    // and gives -2 and -1. The helpers therefore divide the magnitudes, then give the quotient the
    // combined sign and the remainder the sign of the dividend.
    const char* script = R"(
import sys, math
def h(v): return ('-' if v < 0 else '') + format(abs(v), 'x')
def tdiv(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q
def tmod(a, b):
    r = abs(a) % abs(b)
    return -r if a < 0 else r
def cf(a, b):
    if a < 0 and b < 0:  # two negatives: the magnitudes decide
        a, b = -a, -b
    return (a > b) - (a < b)
for line in sys.stdin:
    a, b = [int(t, 16) for t in line.split()]
    out = [h(a + b), h(a - b), h(a * b), str(cf(a, b)), str(abs(a).bit_length())]
    if b != 0:
        out += [h(tdiv(a, b)), h(tmod(a, b))]
    print(' '.join(out))
)";
    std::mt19937_64 rng(5);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 400; ++i) {
        const std::string ha = RandomHex(rng, 1600);
        // Every third divisor has at most 64 bits, which makes long quotients; the others are of
        // like size to the dividend and often give short ones or zero.
        std::string hb = RandomHex(rng, i % 3 == 0 ? 64 : 1600);
        if (i % 50 == 0)
            hb = ha;  // x - x, x / x
        pairs.emplace_back(ha, hb);
    }
    // Divisions whose estimated quotient word is one too large even after
    // its correction by the divisor's second word (the remainder goes
    // negative and the divisor is added back), which random values hardly
    // ever reach.
    pairs.emplace_back("7fffffff800000000000000000000000", "800000000000000000000001");
    // The leading words suggest 80000000 / 20000000 = 4, but four times the divisor is
    // 800000000000000000000004, one more than the dividend. The right quotient is 3 with remainder
    // 200000000000000000000000.
    pairs.emplace_back("800000000000000000000003", "200000000000000000000001");
    // The same magnitudes as the first of these pairs, so the add-back step is also run with a
    // negative quotient and remainder.
    pairs.emplace_back("-7fffffff800000000000000000000000", "800000000000000000000001");
    std::string input;
    std::vector<std::string> mine;
    for (const auto& [ha, hb] : pairs) {
        input += ha + " " + hb + "\n";
        const vlong a = FromHex(ha), b = FromHex(hb);
        std::string line = Hex(a + b) + " " + Hex(a - b) + " " + Hex(a * b) + " " + std::to_string(a.cf(b)) +
                           " " + std::to_string(a.bits());
        // Python's script leaves out the quotient and remainder under the same condition, so a
        // zero divisor gives five fields on both sides instead of seven.
        if (!b.is_zero())
            line += " " + Hex(a / b) + " " + Hex(a % b);
        mine.push_back(line);
    }
    const std::vector<std::string> expected = Python(script, input);
    // This must stop the test, as the loop indexes both vectors by i: a script that failed would
    // return fewer lines and expected[i] would run past the end.
    ASSERT_EQ(expected.size(), mine.size());
    for (size_t i = 0; i < mine.size(); ++i)
        EXPECT_EQ(mine[i], expected[i]) << "case " << i;
}

TEST_F(Crypto, ModularOperationsEqualPython)
{
    // The inverse is printed as 0 when x mod m is zero or shares a factor with m. The C++ side
    // below applies the same rule, so modinv is asked only for inverses that exist.
    const char* script = R"(
import sys, math
for line in sys.stdin:
    x, e, m = [int(t, 16) for t in line.split()]
    inv = pow(x % m, -1, m) if math.gcd(x % m, m) == 1 and x % m else 0
    print(format(pow(x, e, m), 'x'), format(math.gcd(x, m), 'x'), format(inv, 'x'))
)";
    std::mt19937_64 rng(9);
    std::string input;
    std::vector<std::string> mine;
    for (int i = 0; i < 60; ++i) {
        // Every fourth exponent is short, at most 20 bits, and the rest go up to 500. The base may
        // be longer than the modulus, so modexp must reduce it.
        std::string hx = RandomHex(rng, 1100), he = RandomHex(rng, i % 4 ? 500 : 17), hm = RandomHex(rng, 1024);
        for (std::string* t : {&hx, &he, &hm})
            if ((*t)[0] == '-')
                t->erase(0, 1);
        // An odd modulus above 1, an exponent of at least 1.
        hm.back() = "13579bdf"[rng() % 8];
        // Setting the last digit makes the modulus odd but can leave "1", which the exponentiation
        // refuses; 3 is the smallest modulus it takes.
        if (hm == "1")
            hm = "3";
        if (he == "0")
            he = "1";
        input += hx + " " + he + " " + hm + "\n";
        const vlong x = FromHex(hx), e = FromHex(he), m = FromHex(hm);
        const vlong r = x % m;
        // modinv and this gcd get the reduced value r, while the printed gcd below takes x itself.
        // Both have the same gcd with m, because reducing by m does not change it.
        const vlong inv = (!r.is_zero() && gcd(r, m) == 1) ? modinv(r, m) : vlong(0);
        mine.push_back(Hex(Power(x, e, m)) + " " + Hex(gcd(x, m)) + " " + Hex(inv));
    }
    EXPECT_EQ(Python(script, input), mine);

    // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse. The two gcd calls after it fix that a zero on
    // either side gives back the other number.
    EXPECT_EQ(Hex(modinv(3, 7)), "5");
    EXPECT_EQ(Hex(gcd(0, 12)), "c");
    EXPECT_EQ(Hex(gcd(12, 0)), "c");
    EXPECT_EQ(Hex(Power(10, 1, 7)), "3");  // e = 1 gives x mod m, x >= m reduced first
}

// Only an odd modulus above 1 has a Montgomery form: any other is refused,
// in every build, by the exponentiation and by each operation built on it,
// and the result is left as it was.  Keys come from outside (a service's
// public key, a key file), so this is an error and not a wrong power.
TEST_F(Crypto, ExponentiationRefusesAModulusWithoutAMontgomeryForm)
{
    // A valid odd modulus for the other half of the Chinese-remainder calls, so a refusal there
    // can come only from the bad one.
    const vlong odd = FromHex("f738508cb5558514bcc7de35b1c1bb78edb6d5e0a8268a49");
    // Zero, one, the smallest even number, 2^64 with its low words all zero, a negative odd
    // number, and the even neighbour of the odd value above.
    for (const char* m : {"0", "1", "2", "10000000000000000", "-7", "f738508cb5558514bcc7de35b1c1bb78edb6d5e0a8268a48"}) {
        SCOPED_TRACE(m);
        const vlong modulus = FromHex(m);
        // 77 is 4d in hexadecimal. The one check after the six calls shows that none of them wrote
        // to result before refusing.
        vlong result = 77;
        EXPECT_FALSE(modexp(3, 5, modulus, result));
        EXPECT_FALSE(monty(modulus).exp(3, 5, result));
        public_key key;
        key.m = modulus;
        key.e = 65537;
        EXPECT_FALSE(key.encrypt(3, result));
        // Either prime of a Chinese-remainder power.
        EXPECT_FALSE(crt_power(3, 5, modulus, odd, result));
        EXPECT_FALSE(crt_power(3, 5, odd, modulus, result));
        EXPECT_FALSE(sqrt(4, modulus, result));
        EXPECT_EQ(Hex(result), "4d");
        // An answer of 0 does not by itself mean composite: 2 is in this list as well and also
        // gives 0.
        EXPECT_EQ(is_probable_prime(modulus), 0);
    }
    vlong result;
    // 3^5 = 243 = 34 * 7 + 5.
    EXPECT_TRUE(modexp(3, 5, 7, result));
    EXPECT_EQ(Hex(result), "5");
}

TEST_F(Crypto, HandlesAndWords)
{
    // A copy shares the words until one side is written.
    vlong a = FromHex("123456789abcdef0123456789"), b = a;
    // The addition has to give b its own words first; written in place, it would change a as well.
    b += 1;
    EXPECT_EQ(Hex(a), "123456789abcdef0123456789");
    EXPECT_EQ(Hex(b), "123456789abcdef012345678a");
    const vlong& self = a;   // assignment to itself
    // Had the assignment released the old words before taking the new ones, the number would be
    // lost here, as both are the same words.
    a = self;
    EXPECT_EQ(Hex(a), "123456789abcdef0123456789");

    // Trimming: a top word set to zero, zero results, load of leading zeros.
    const uint32_t words[4] = {5, 0, 0, 0};
    vlong c;
    c.load(words, 4);
    EXPECT_EQ(c.bits(), 3u);
    // Filled with 9 to show that store writes the full count asked for: c has one word, and the
    // two above it must be overwritten with zeros.
    uint32_t out[3] = {9, 9, 9};
    c.store(out, 3);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_TRUE((vlong(0) - vlong(0)).is_zero());
    EXPECT_TRUE((a - a).is_zero());
    EXPECT_EQ((vlong(0) * a).bits(), 0u);
    // A count of zero loads the number 0 and ignores the 5 that words begins with.
    c.load(words, 0);
    EXPECT_TRUE(c.is_zero());

    // A zero with its sign flag set is zero and above every negative value.
    vlong negZero = 0, minusOne = 1;
    negZero.set_negative(1);
    minusOne.set_negative(1);
    EXPECT_TRUE(negZero == vlong(0));
    EXPECT_TRUE(negZero > minusOne);
    // The remainder follows the sign of the dividend and ignores that of the divisor: 7 % -3 is 1
    // and -7 % 3 is -1. With the quotient cut to -2, the identity -2 * 3 + -1 = -7 holds.
    EXPECT_EQ(Hex(vlong(7) % FromHex("-3")), "1");
    EXPECT_EQ(Hex(FromHex("-7") % vlong(3)), "-1");
    EXPECT_EQ(Hex(FromHex("-7") / vlong(3)), "-2");
    EXPECT_EQ(Hex(vlong(3) / vlong(7)), "0");
    EXPECT_EQ(Hex(vlong(7) / vlong(7)), "1");

    // The bit operations.
    EXPECT_EQ(Hex(pow2(70)), "400000000000000000");
    // A shift of one whole word and one bit: 3 << 1 is 6, followed by eight zero digits.
    EXPECT_EQ(Hex(vlong(3) << 33), "600000000");
    vlong r = 0x81;
    // Rotates within the low eight bits: 10000001 becomes 00000011, the top bit coming round to
    // bit 0. ror(8) takes it back to 81.
    r.rol(8);
    EXPECT_EQ(Hex(r), "3");
    r.ror(8);
    EXPECT_EQ(Hex(r), "81");
    vlong s = FromHex("ff00ff00ff");
    s >>= 12;
    EXPECT_EQ(Hex(s), "ff00ff0");
    EXPECT_EQ(Hex(FromHex("f0f0") & FromHex("ff00")), "f000");
    EXPECT_EQ(Hex(FromHex("f0f0") ^ FromHex("ff00")), "ff0");
    // product is the parity of the bits both numbers share: F and 7 share three, giving 1; F and 3
    // share two, giving 0.
    EXPECT_EQ(product(vlong(0xF), vlong(0x7)), 1);
    EXPECT_EQ(product(vlong(0xF), vlong(0x3)), 0);
    // Halving modulo an odd number: 7 is odd, so the modulus is added first, (7 + 11) / 2 = 9. An
    // even 8 is simply halved to 4.
    EXPECT_EQ(Hex(half_mod(7, 11)), "9");
    EXPECT_EQ(Hex(half_mod(8, 11)), "4");
    vlong t = 0;
    // Bit 40 lies in the second word, so the number must grow for it. Clearing it must trim both
    // words again, or is_zero would fail.
    t.setbit(40);
    t.clearbit(40);
    EXPECT_TRUE(t.is_zero());
}

// Square roots modulo primes of the three kinds, and the Lucas sequence.
TEST_F(Crypto, SquareRootsAndLucas)
{
    // Steps the recurrence k times on whole integers and reduces only at the end. That stays cheap
    // because k is at most 64 in the cases below.
    const char* script = R"(
import sys
def lucas(P, Q, k, p):
    v0, v1 = 2, P
    for _ in range(k):
        v0, v1 = v1, (P * v1 - Q * v0)
    return v0 % p
for line in sys.stdin:
    P, Q, k, p = [int(t) for t in line.split()]
    print(lucas(P, Q, k, p))
)";
    std::string input;
    std::vector<std::string> mine;
    // Each row is P, Q, k and p in the order the script reads them. The row with k = 1 must give P
    // itself, here 4.
    const unsigned cases[][4] = {{3, 1, 10, 1009}, {5, 7, 33, 10007}, {4, 2, 1, 97}, {9, 11, 64, 65537}};
    for (const auto& c : cases) {
        input += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + " " +
                 std::to_string(c[3]) + "\n";
        mine.push_back(std::to_string(lucas(c[0], c[1], c[2], c[3]).to_unsigned()));
    }
    EXPECT_EQ(Python(script, input), mine);

    // 1019 = 3 mod 4, 1013 = 5 mod 8, 1009 and 65537 = 1 mod 8.
    for (unsigned p : {1019u, 1013u, 1009u, 65537u, 17u}) {
        for (unsigned x : {2u, 3u, 10u, 123u}) {
            // Squaring x first makes g a residue for certain, so sqrt must succeed. For p = 17 and
            // x = 10, g is 100 mod 17 = 15.
            const unsigned g = unsigned((uint64_t(x) * x) % p);
            vlong found;
            ASSERT_TRUE(sqrt(vlong(g), vlong(p), found));
            const unsigned root = found.to_unsigned();
            EXPECT_LT(root, p);
            // Squares the answer instead of comparing it with x, since p - root is an equally good
            // result.
            EXPECT_EQ((uint64_t(root) * root) % p, g) << "p " << p << " g " << g;
        }
    }
}

TEST_F(Crypto, DecimalTextOf64BitValues)
{
    // The bytes stand highest first: a 1 in the fourth has four bytes below it and is 2^32 =
    // 4294967296.
    struct Case {
        unsigned char bytes[8];
        const char* text;
    } const cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
        {{0, 0, 0, 0, 0, 0, 0, 9}, "9"},
        {{0, 0, 0, 0, 0, 0, 0, 10}, "10"},
        {{0, 0, 0, 1, 0, 0, 0, 0}, "4294967296"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "81985529216486895"},
    };
    int64 conv;
    for (const Case& c : cases) {
        // The largest value, 18446744073709551615, has 20 digits, and the closing zero makes 21.
        char text[21];
        EXPECT_STREQ(conv.uint64tostr(c.bytes, text), c.text);
    }
    // Starts as "x" so that the empty text after a null input is known to have been written by the
    // call.
    char text[21] = "x";
    EXPECT_STREQ(conv.uint64tostr(nullptr, text), "");
    EXPECT_EQ(conv.uint64tostr(cases[0].bytes, nullptr), nullptr);
}

TEST_F(Crypto, PrimeSearch)
{
    // The table holds the primes below the given limit: 303 of them under 2000, the last being
    // 1999.
    prime_factory pf(2000);
    ASSERT_EQ(pf.np, 303u);
    EXPECT_EQ(pf.pl[0], 2u);
    EXPECT_EQ(pf.pl[302], 1999u);

    // Carmichael numbers coprime to 210 pass the Fermat tests, not Miller-Rabin.
    for (unsigned n : {29341u, 46657u, 115921u, 162401u, 252601u})
        EXPECT_EQ(is_probable_prime(vlong(n)), 0) << n;
    EXPECT_EQ(is_probable_prime(vlong(1000003)), 1);

    // mr first divides by twelve small primes and then tries those and twenty random bases. A base
    // whose squarings reach n - 1 breaks out; the else of the inner loop runs only without that
    // break and reports a composite. The main loop then climbs by one to the first prime at or
    // above the start.
    const char* script = R"(
import sys, random
def mr(n):
    if n < 2: return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0: return n == p
    d, s = n - 1, 0
    while d % 2 == 0: d //= 2; s += 1
    for a in [2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37] + [random.randrange(2, n - 1) for _ in range(20)]:
        y = pow(a, d, n)
        if y in (1, n - 1): continue
        for _ in range(s - 1):
            y = y * y % n
            if y == n - 1: break
        else: return False
    return True
for line in sys.stdin:
    n = int(line, 16)
    while not mr(n): n += 1
    print(format(n, 'x'))
)";
    std::mt19937_64 rng(3);
    std::string input;
    std::vector<std::string> mine;
    for (unsigned bits : {12u, 40u, 64u, 192u, 192u, 256u}) {
        std::string h = RandomHex(rng, bits);
        if (h[0] == '-')
            h.erase(0, 1);
        // 7d1 is 2001, so each start lies above 1999, the largest prime in the factory's table.
        if (FromHex(h) < vlong(2001))
            h = "7d1";
        input += h + "\n";
        mine.push_back(Hex(pf.find_prime(FromHex(h))));
    }
    EXPECT_EQ(Python(script, input), mine);
    for (const std::string& p : mine) {
        const std::string verdict = Shell("openssl prime -hex " + p + " 2>&1");
        EXPECT_NE(verdict.find("is prime"), std::string::npos) << verdict;
    }
    // A prime start is returned unchanged; an even start never.
    EXPECT_EQ(Hex(pf.find_prime(vlong(1000003))), "f4243");
    EXPECT_TRUE(pf.find_prime(vlong(1000000)).bit(0));

    // The value is 35982 = 18 * 1999. make_prime divides the small factors out, leaves the prime
    // 1999 in value and collects 2 * 3 * 3 = 18 in factor.
    vlong value = 2 * 3 * 3 * 1999, factor;
    EXPECT_EQ(pf.make_prime(value, factor, 2), 1);
    EXPECT_EQ(value.to_unsigned(), 1999u);
    EXPECT_EQ(factor.to_unsigned(), 2u * 3 * 3);
}

TEST_F(Crypto, KeyCreationFromSeeds)
{
    // Seeds end at their zero byte; p <= q; e = 65537 unless p - 1 or q - 1 is
    // a multiple of it. 786433 = 12 * 65536 + 1 is no multiple; a prime
    // p = 65537 * k + 1 with no zero byte forces the next exponent.
    const char* script = R"(
import math
def isp(n):
    if n < 2: return False
    i = 2
    while i * i <= n:
        if n % i == 0: return False
        i += 1
    return True
k = 2
while True:
    p = 65537 * k + 1
    b = p.to_bytes((p.bit_length() + 7) // 8, 'big')
    if isp(p) and 0 not in b:
        break
    k += 2
e = 65537
q = 0x7f7f7f8b
while not isp(q): q += 1
while math.gcd(p - 1, e) != 1 or math.gcd(q - 1, e) != 1: e += 2
print(b.hex(), format(q, 'x'), format(e, 'x'))
)";
    // The script needs no input and prints one line with p, q and e. It steps k by 2 because an
    // odd k would make 65537 * k + 1 even.
    const std::vector<std::string> out = Python(script, "");
    ASSERT_EQ(out.size(), 1u);
    std::istringstream fields(out[0]);
    std::string pHex, qHex, eHex;
    fields >> pHex >> qHex >> eHex;
    std::string first;
    // Turns the hex text back into seed bytes. b.hex() prints two digits for each byte, so the
    // length is even and substr gets full pairs.
    for (size_t i = 0; i < pHex.size(); i += 2)
        first += char(std::stoul(pHex.substr(i, 2), nullptr, 16));
    private_key key;
    // The explicit zero byte sits between the seed and "ignored"; if create read past it, key.p
    // would differ. The prime from this second seed is the one expected in key.p.
    key.create("\x7f\x7f\x7f\x8b", (first + std::string(1, '\0') + "ignored").c_str());
    // b.hex() pads the first byte to two digits, so the text can begin with a 0 that Hex does not
    // print.
    EXPECT_EQ(Hex(key.p), pHex.erase(0, pHex.find_first_not_of('0')));
    EXPECT_EQ(Hex(key.q), qHex);
    EXPECT_EQ(Hex(key.e), eHex);
    // p - 1 is a multiple of 65537, so that exponent has no inverse and the search must have moved
    // on.
    EXPECT_NE(Hex(key.e), "10001");
    EXPECT_EQ(Hex(key.m), Hex(key.p * key.q));
    // The public and private operations undo each other.
    const vlong x = 123456789;
    vlong encrypted, decrypted;
    ASSERT_TRUE(key.encrypt(x, encrypted));
    ASSERT_TRUE(key.decrypt(encrypted, decrypted));
    EXPECT_EQ(Hex(decrypted), Hex(x));
}

// Keys from fixed seeds, as made before the arithmetic was tuned: the same
// seeds must keep giving the same primes. Their signatures of a PKCS#1 block
// (the full exponent and the Chinese-remainder form) equal openssl's raw
// signature with a key built from the same p, q, e and d.
TEST_F(Crypto, KeysFromFixedSeedsAndTheirSignatures)
{
    // Two seeds as hex text, then the p, q and e expected from them.
    struct Case {
        const char* first;
        const char* second;
        const char* p;
        const char* q;
        const char* e;
    };
    const Case cases[] = {
        {"f92fbb954e34e4ba69c2b8c344893fa3d1bd805b6b87bb9f", "f738508cb5558514bcc7de35b1c1bb78edb6d5e0a8268937",
         "f738508cb5558514bcc7de35b1c1bb78edb6d5e0a8268a49", "f92fbb954e34e4ba69c2b8c344893fa3d1bd805b6b87bbfd", "10001"},
        {"df6afb0fc65aa16b7820babf24c454645559cc34546e6b529237e8df693b350b",
         "c03ac405f9de43d98252c6f692ceb56c9e1d55daa89cc83c3dff775e23345f7f",
         "c03ac405f9de43d98252c6f692ceb56c9e1d55daa89cc83c3dff775e23345feb",
         "df6afb0fc65aa16b7820babf24c454645559cc34546e6b529237e8df693b368f", "10001"},
        {"d9d7a1254464a05756f1b6b778dd2cb0b3c5dd2255ed3595b0111af1d82d02e72771b53d5a3b1533ce493eb2779b447c87e270aaf96b34d8"
         "134e4e482391aabd",
         "c1871a7f38e533c9642e84da3a525bc1b4e5cd0c95e7efae8c61f0beb9f4a3131f3b0f8521f2d536e9a39eed17f3822d3d7d96cdbc2b2a17"
         "219f1bd0f29990d1",
         "c1871a7f38e533c9642e84da3a525bc1b4e5cd0c95e7efae8c61f0beb9f4a3131f3b0f8521f2d536e9a39eed17f3822d3d7d96cdbc2b2a17"
         "219f1bd0f2999387",
         "d9d7a1254464a05756f1b6b778dd2cb0b3c5dd2255ed3595b0111af1d82d02e72771b53d5a3b1533ce493eb2779b447c87e270aaf96b34d8"
         "134e4e482391aac3",
         "10001"},
    };
    // The private key in openssl's form, its CRT values worked out apart.
    const char* script = R"(
import sys
p, q, e, d = [int(t, 16) for t in sys.stdin.read().split()]
print('asn1=SEQUENCE:key\n[key]\nv=INTEGER:0')
for name, v in (('n', p * q), ('e', e), ('d', d), ('p', p), ('q', q),
                ('dp', d % (p - 1)), ('dq', d % (q - 1)), ('u', pow(q, -1, p))):
    print('%s=INTEGER:0x%x' % (name, v))
)";
    auto bytes = [](const std::string& hex) {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += char(std::stoul(hex.substr(i, 2), nullptr, 16));
        return out;
    };
    char dir[] = "/tmp/r7keyXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string at(dir);
    for (const Case& c : cases) {
        private_key key;
        // The seeds go in as C strings, so none may contain a zero byte, or the rest of it would
        // be cut off.
        key.create(bytes(c.first).c_str(), bytes(c.second).c_str());
        EXPECT_EQ(Hex(key.p), c.p);
        EXPECT_EQ(Hex(key.q), c.q);
        EXPECT_EQ(Hex(key.e), c.e);
        EXPECT_EQ(Hex(key.m), Hex(key.p * key.q));
        // Each hex digit of a seed is 4 bits and there are two primes of that size. 48 digits make
        // 192-bit primes and a modulus of 384 = 8 * 48 bits.
        EXPECT_EQ(key.m.bits(), 8 * std::strlen(c.first));
        for (const vlong& prime : {key.p, key.q}) {
            const std::string verdict = Shell("openssl prime -hex " + Hex(prime));
            EXPECT_NE(verdict.find("is prime"), std::string::npos) << verdict;
        }

        // The PKCS#1 block of a SHA-1 hash, as the device key signs it.
        const size_t k = std::strlen(c.first);
        // The parts fill the modulus length exactly: 2 + (k - 38) + 1 + 15 + 20 = k, which leaves
        // 10 bytes of ff for k = 48. The first two bytes need their explicit length, as the text
        // starts with a zero byte.
        std::string block = std::string("\x00\x01", 2) + std::string(k - 38, '\xff') + std::string(1, '\0') +
                            bytes("3021300906052b0e03021a05000414") +
                            bytes("0123456789abcdeffedcba98765432100f1e2d3c");
        std::string blockHex;
        for (unsigned char ch : block) {
            char two[3];
            snprintf(two, sizeof two, "%02x", ch);
            blockHex += two;
        }
        const vlong x = FromHex(blockHex);
        // d is the inverse of e modulo (p - 1)(q - 1). The key itself is not asked for it, so the
        // full-exponent result is a check independent of decrypt.
        const vlong d = modinv(key.e, (key.p - 1) * (key.q - 1));
        const vlong full = Power(x, d, key.m);
        vlong crt;
        ASSERT_TRUE(key.decrypt(x, crt));
        EXPECT_EQ(Hex(Power(full, key.e, key.m)), Hex(x));

        const std::vector<std::string> conf =
            Python(script, Hex(key.p) + " " + Hex(key.q) + " " + Hex(key.e) + " " + Hex(d) + "\n");
        std::ofstream cnf(at + "/key.cnf");
        for (const std::string& line : conf)
            cnf << line << "\n";
        // cnf lives to the end of the loop body, unlike the temporary stream for the block, so it
        // must be closed here or openssl could read a partly written file.
        cnf.close();
        std::ofstream(at + "/block.bin", std::ios::binary) << block;
        int rc = -1;
        // pkeyutl signs no input longer than a hash (64 bytes); beyond that
        // its raw decryption is the same private-key operation.
        const std::string op = k <= 64 ? "-sign" : "-decrypt";
        const std::string out = Shell("cd " + at + " && openssl asn1parse -genconf key.cnf -out key.der >/dev/null && "
                                      "openssl pkeyutl " + op + " -keyform DER -inkey key.der -pkeyopt "
                                      "rsa_padding_mode:none -in block.bin -out sig.bin && od -An -v -tx1 sig.bin",
                                      &rc, false);
        ASSERT_EQ(rc, 0) << out;
        // od prints the signature as spaced bytes over several lines. Only the hex digits are
        // kept, then leading zeros are cut, because openssl writes all k bytes while Hex starts at
        // the first nonzero digit.
        std::string theirs;
        for (char ch : out)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                theirs += ch;
        theirs.erase(0, theirs.find_first_not_of('0'));
        EXPECT_EQ(Hex(full), theirs) << 8 * k << " bits";
        EXPECT_EQ(Hex(crt), theirs) << 8 * k << " bits";
    }
    Shell("rm -rf " + at);
}
