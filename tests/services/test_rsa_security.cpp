// The device key ("KEY.XML" on flash and card), its signatures checked by
// openssl, service keys and signatures made by openssl, and the reader's
// edge cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board_host.h"
#include "services/CRSASecurity.h"
#include "ShellCommand.h"
#include "system/Base64.h"
#include "system/CLogManager.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// One generator serves the whole process and is not reseeded between tests, so the bytes a test
// gets depend on which tests drew from it before.
std::mt19937_64 g_entropy(21);
// Takes a fresh draw for each byte and keeps its low eight bits; it returns 0 whatever the length.
int TestEntropy(void* buffer, size_t length)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(g_entropy());
    return 0;
}

class RsaSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the board is set up, so that whatever asks the board for entropy from
        // here on gets the seeded stream.
        board_set_entropy_source(TestEntropy);
        FreshBoard();
        // Some tests count lines in LOG.XML, so the log's level and size are set before any of
        // them runs.
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(100000);
        char dir[] = "/tmp/r7rsaXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_Dir = dir;
    }
    void TearDown() override
    {
        // Takes the test source out again, so that it does not stay installed after the fixture's
        // tests.
        board_set_entropy_source(nullptr);
        Shell("rm -rf " + m_Dir);
    }
    std::string File(const std::string& name) const { return m_Dir + "/" + name; }
    std::string m_Dir;

};

std::string Base64(const std::string& bytes)
{
    // Base64 makes 4 characters of each 3 bytes begun, and the 8 extra cover the padding and the
    // terminator: 20 bytes need 28 + 1 characters and get 26 + 8 = 34.
    std::vector<char> out(bytes.size() * 4 / 3 + 8);
    encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()), out.data(), unsigned(bytes.size()));
    return out.data();
}

std::string Unbase64(const std::string& text)
{
    std::vector<unsigned char> out(text.size() + 4);
    // The count covers whole groups of three bytes, padding included, so each "=" at the end takes
    // one off: 28 characters with one "=" count as 21 and give 20 bytes.
    int n = decode_base64(text.c_str(), out.data(), unsigned(text.size()));
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --n;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --n;
    return std::string(reinterpret_cast<char*>(out.data()), size_t(n));
}

std::string Slurp(const std::string& path)
{
    // Binary, since signatures hold arbitrary bytes. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text between <tag> and </tag>.
std::string Element(const std::string& text, const std::string& tag)
{
    const size_t a = text.find("<" + tag + ">"), b = text.find("</" + tag + ">");
    // A missing tag gives an empty string, which the tests also use as the expected value for a
    // key that was not read.
    if (a == std::string::npos || b == std::string::npos)
        return "";
    // The 2 stands for the angle brackets. In "<P>AB</P>" a is 0 and b is 5, so the text starts at
    // 3 and is 5 - 0 - 1 - 2 = 2 characters long.
    return text.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// "KEY.XML" of a key the library makes afresh.
std::string NewKeyFile()
{
    // The file is removed first because a key is made only when flash has none or an empty one.
    // The text is copied out while the kernel still runs.
    std::string file;
    RunInKernel([&] {
        FlashRemove("KEY.XML");
        CRSASecurity s;
        s.DefinePrivateKey();
        FlashFile("KEY.XML", &file);
    });
    return file;
}

// Twenty bytes, the length of a SHA-1 digest, in Base64. None of them is zero, so the conversion
// from the literal does not cut them short.
const std::string kAuthorization = Base64("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFE\xDC\xBA\x98\x76\x54\x32\x10\x0F\x1E\x2D\x3C");

}  // namespace

TEST_F(RsaSecurity, NewKeyFileOnFlashAndCardSignsForOpenssl)
{
    std::string publicText, signature, flashKey, cardKey, log;
    int signed1 = -1;
    // The work on the board only gathers results into the outer variables; the expectations follow
    // once the kernel run is over.
    RunInKernel([&] {
        InsertCard();
        FlashRemove("KEY.XML");
        CRSASecurity s;
        s.DefinePrivateKey();
        char text[300];
        int length = 0;
        // Despite its name this gives only the modulus and the exponent, as the comparison of
        // publicText below shows; P, Q and D stay out of it.
        s.GetPrivateKey(text, &length);
        publicText.assign(text, size_t(length));
        // Room for 264 Base64 characters and a terminator; a signature by a 384-bit key takes 64.
        char sig[265] = {};
        signed1 = s.ComputeSignature(kAuthorization.c_str(), sig);
        signature = sig;
        FlashFile("KEY.XML", &flashKey);
        cardKey = CardTool("mtype -i \"$CARD\" ::KEY.XML");
        std::string cardLog;
        FlashFile("LOG.XML", &log);
        CardFile("LOG.XML", &cardLog);
        // The flash and card logs are joined, so the count below proves a single "Signature
        // Created" in the two together.
        log += cardLog;
    });
    EXPECT_EQ(Count(log, "Signature Created"), 1);
    EXPECT_EQ(flashKey, cardKey);
    // Seven lines, each ended by CR LF.
    EXPECT_EQ(Count(flashKey, "\r\n"), 7);
    // rfind from position 0 can match only at the very start, so this checks the beginning of the
    // file.
    EXPECT_EQ(flashKey.rfind("<RSAKeyValue>\r\n<Modulus>", 0), 0u);
    // 14 characters of closing tag and the CR LF make 16.
    EXPECT_EQ(flashKey.substr(flashKey.size() - 16), "</RSAKeyValue>\r\n");
    const std::string m = Element(flashKey, "Modulus"), e = Element(flashKey, "Exponent");
    // 384 bits are 48 bytes, which is 64 Base64 characters without padding; each prime has half of
    // that, 24 bytes or 32 characters.
    EXPECT_EQ(m.size(), 64u);
    EXPECT_EQ(e, "AQAB");
    EXPECT_EQ(Element(flashKey, "P").size(), 32u);
    EXPECT_EQ(Element(flashKey, "Q").size(), 32u);
    EXPECT_EQ(publicText, "<RSAKeyValue><Modulus>" + m + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>");

    // The numbers: P * Q = M of 384 bits, D * E = 1 mod (P - 1)(Q - 1), P and Q prime.
    std::ofstream(File("key.xml")) << flashKey;
    // The script prints one line of checks and then P, Q and M in hexadecimal, read back below in
    // that order. The temporary stream closes at the end of its statement, so the file is complete
    // before python3 starts.
    std::ofstream(File("check.py")) << R"(
import base64, re, sys
t = open(sys.argv[1]).read()
v = {k: int.from_bytes(base64.b64decode(re.search('<%s>(.*?)</%s>' % (k, k), t).group(1)), 'big')
     for k in ('Modulus', 'Exponent', 'P', 'Q', 'D')}
m, e, p, q, d = v['Modulus'], v['Exponent'], v['P'], v['Q'], v['D']
print(p * q == m, m.bit_length(), d * e % ((p - 1) * (q - 1)), p <= q)
print(format(p, 'x'))
print(format(q, 'x'))
print(format(m, 'x'))
)";
    std::istringstream check(Shell("python3 " + File("check.py") + " " + File("key.xml")));
    std::string verdict, p, q, modulus;
    std::getline(check, verdict);
    std::getline(check, p);
    std::getline(check, q);
    std::getline(check, modulus);
    // In order: P * Q equals the modulus, the modulus has 384 bits, D * E leaves 1, and P is not
    // greater than Q.
    EXPECT_EQ(verdict, "True 384 1 True");
    EXPECT_NE(Shell("openssl prime -hex " + p).find("is prime"), std::string::npos);
    EXPECT_NE(Shell("openssl prime -hex " + q).find("is prime"), std::string::npos);

    // The signature verifies with openssl on a public key built from M and E.
    ASSERT_EQ(signed1, 1);
    EXPECT_EQ(signature.size(), 64u);
    // An openssl configuration that describes the key as a sequence of two integers; 0x10001 is
    // 65537, the number "AQAB" stands for.
    std::ofstream(File("pub.cnf")) << "asn1=SEQUENCE:pubkey\n[pubkey]\nn=INTEGER:0x" << modulus
                                   << "\ne=INTEGER:0x10001\n";
    std::ofstream(File("sig.bin"), std::ios::binary) << Unbase64(signature);
    std::ofstream(File("hash.bin"), std::ios::binary) << Unbase64(kAuthorization);
    int rc = -1;
    // asn1parse turns the description into DER, rsa rewrites that as a PEM public key, and pkeyutl
    // verifies with it. The input is taken as a finished SHA-1 digest and not hashed again, so the
    // authorization's 20 bytes go in as they are.
    const std::string out =
        Shell("cd " + m_Dir + " && openssl asn1parse -genconf pub.cnf -out pub.der >/dev/null && "
              "openssl rsa -RSAPublicKey_in -inform DER -in pub.der -pubout -out pub.pem && "
              "openssl pkeyutl -verify -pubin -inkey pub.pem -pkeyopt digest:sha1 -in hash.bin -sigfile sig.bin",
              &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
}

TEST_F(RsaSecurity, AcceptsOpensslServiceSignatures)
{
    int rc = -1;
    const std::string made = Shell("cd " + m_Dir + " && openssl genrsa -out svc.pem 1024 && "
                                   "openssl rsa -in svc.pem -noout -modulus",
                                   &rc);
    ASSERT_EQ(rc, 0) << made;
    const size_t at = made.find("Modulus=");
    ASSERT_NE(at, std::string::npos);
    // Skips the 8 characters of "Modulus=" and takes 256 digits, which are the 128 bytes of a
    // 1024-bit modulus.
    const std::string hex = made.substr(at + 8, 256);
    std::string modulus;
    for (size_t i = 0; i < hex.size(); i += 2)
        modulus += char(std::stoul(hex.substr(i, 2), nullptr, 16));
    const std::string serviceKey = "<RSAKeyValue><Modulus>" + Base64(modulus) +
                                   "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    std::ofstream(File("hash.bin"), std::ios::binary) << Unbase64(kAuthorization);
    // Here openssl signs the raw digest, the mirror image of the previous test, where it verified
    // one.
    Shell("cd " + m_Dir + " && openssl pkeyutl -sign -inkey svc.pem -pkeyopt digest:sha1 -in hash.bin -out sig.bin",
          &rc);
    ASSERT_EQ(rc, 0);
    const std::string signature = Base64(Slurp(File("sig.bin")));
    // 128 bytes make 43 groups of four characters, the last with one "=".
    ASSERT_EQ(signature.size(), 172u);

    // One bit is flipped in the signature and, separately, one in the last byte of the
    // authorization, so each check below fails for a single known reason.
    std::string changedSig = Unbase64(signature);
    changedSig[60] ^= 0x01;
    std::string changedAuth = Unbase64(kAuthorization);
    changedAuth[19] ^= 0x80;
    int before = -1, enabled = -1, good = -1, badSig = -1, badAuth = -1;
    RunInKernel([&] {
        CRSASecurity s;
        s.DefinePrivateKey();
        before = s.ConfirmSignature(kAuthorization.c_str(), signature.c_str());
        // An empty service key comes first, to show that it does not keep the same instance from
        // taking a real one afterwards.
        s.DefinePublicKey("");
        s.DefinePublicKey(serviceKey.c_str());
        // Needs both keys: in ReaderEdgeCases it is 0 when the device's D is missing and also when
        // the service key is.
        enabled = s.GetSecurityEnabled();
        good = s.ConfirmSignature(kAuthorization.c_str(), signature.c_str());
        badSig = s.ConfirmSignature(kAuthorization.c_str(), Base64(changedSig).c_str());
        badAuth = s.ConfirmSignature(Base64(changedAuth).c_str(), signature.c_str());
    });
    EXPECT_EQ(before, 0);  // no service key yet
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(good, 1);
    EXPECT_EQ(badSig, 0);
    EXPECT_EQ(badAuth, 0);
}

// A modulus without a Montgomery form (an even one) in the key file or in the
// service's key: the exponentiation refuses it, so nothing is signed and no
// signature passes the check, also one that the same key with its odd
// modulus takes.
TEST_F(RsaSecurity, AnEvenModulusNeitherSignsNorPassesACheck)
{
    const std::string file = NewKeyFile();
    const std::string m = Element(file, "Modulus");
    std::string bytes = Unbase64(m);
    ASSERT_EQ(bytes.size(), 48u);
    // The bytes run from the highest to the lowest, so this clears the number's lowest bit. A
    // product of two odd primes is odd, so the modulus drops by one and keeps its 48 bytes: it is
    // refused for being even, not for its length.
    bytes.back() = char(bytes.back() & 0xFE);
    const std::string even = Base64(bytes);
    // Builds the service key from the device's own public half, so that a signature the device
    // makes can be confirmed without a second key pair.
    auto serviceKey = [&](const std::string& modulus) {
        return "<RSAKeyValue><Modulus>" + modulus + "</Modulus><Exponent>" + Element(file, "Exponent") +
               "</Exponent></RSAKeyValue>";
    };
    std::string evenFile = file;
    // The even text is as long as the one it replaces, so the rest of the file stays the same.
    evenFile.replace(evenFile.find(m), m.size(), even);
    int signs = -1, checks = -1, evenChecks = -1, evenSigns = -1;
    RunInKernel([&] {
        FlashWrite("KEY.XML", file);
        char signature[265] = {};
        // The control: the unchanged key signs, and the same signature passes under its odd
        // modulus. The later zeros then come from the even modulus alone.
        CRSASecurity own;
        own.DefinePrivateKey();
        own.DefinePublicKey(serviceKey(m).c_str());
        signs = own.ComputeSignature(kAuthorization.c_str(), signature);
        checks = own.ConfirmSignature(kAuthorization.c_str(), signature);
        // A new instance with the sound device key, so that only the service's modulus differs
        // from the control.
        CRSASecurity evenService;
        evenService.DefinePrivateKey();
        evenService.DefinePublicKey(serviceKey(even).c_str());
        evenChecks = evenService.ConfirmSignature(kAuthorization.c_str(), signature);

        // The changed file needs another instance, because one that has loaded its key does not
        // read the file again.
        FlashWrite("KEY.XML", evenFile);
        CRSASecurity evenDevice;
        evenDevice.DefinePrivateKey();
        char other[265] = {};
        evenSigns = evenDevice.ComputeSignature(kAuthorization.c_str(), other);
    });
    EXPECT_EQ(signs, 1);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(evenChecks, 0);
    EXPECT_EQ(evenSigns, 0);
}

// "KEY.XML" as the reader takes it, and service keys of other shapes.
TEST_F(RsaSecurity, ReaderEdgeCases)
{
    // A key made by the library; the cases rewrite its file.
    const std::string file = NewKeyFile();
    const std::string m = Element(file, "Modulus"), d = Element(file, "D");

    // One key file and service key with the results expected of them; enabled and signs are what
    // GetSecurityEnabled and ComputeSignature return.
    struct Case {
        const char* what;
        std::string keyFile;
        std::string serviceKey;
        std::string modulusSeen;  // in GetPrivateKey's text
        int enabled;
        int signs;
    };
    // The service key is the device's own public half, so an instance can confirm what it has just
    // signed.
    const std::string service48 = "<RSAKeyValue><Modulus>" + m + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    // The file is put together from parts, so that a case can leave out, rename or split one
    // element and keep the others sound. The tail holds P and Q but not D.
    const std::string head = "<RSAKeyValue>\r\n<Modulus>" + m + "</Modulus>\r\n<Exponent>AQAB</Exponent>\r\n";
    const std::string tail = "<P>" + Element(file, "P") + "</P>\r\n<Q>" + Element(file, "Q") + "</Q>\r\n";
    // With the modulus over two lines only the first 20 characters are seen. They decode to 15
    // bytes, not a whole number of 4-byte words, and the key neither signs nor enables security.
    // Signing depends on the device key alone, so the cases with a missing or refused service key
    // still expect 1.
    const std::vector<Case> cases = {
        {"whole file", file, service48, m, 1, 1},
        {"modulus over two lines", "<RSAKeyValue>\r\n<Modulus>" + m.substr(0, 20) + "\n" + m.substr(20) +
                                       "</Modulus>\r\n<Exponent>AQAB</Exponent>\r\n" + tail + "<D>" + d +
                                       "</D>\r\n</RSAKeyValue>\r\n",
         service48, m.substr(0, 20), 0, 0},
        {"DP does not overwrite D", head + tail + "<D>" + d + "</D>\r\n<DP>AAAA</DP>\r\n</RSAKeyValue>\r\n", service48,
         m, 1, 1},
        {"Modulus2 counts as Modulus", "<RSAKeyValue>\r\n<Modulus2>" + m + "</Modulus2>\r\n<Exponent>AQAB</Exponent>\r\n" +
                                           tail + "<D>" + d + "</D>\r\n</RSAKeyValue>\r\n",
         service48, m, 1, 1},
        {"no D", head + tail + "</RSAKeyValue>\r\n", service48, m, 0, 0},
        {"no P and Q: signs with the whole modulus", head + "<D>" + d + "</D>\r\n</RSAKeyValue>\r\n", service48, m, 1,
         1},
        {"no service key", file, "", m, 0, 1},
        {"service modulus of 5 bytes refused", file,
         "<RSAKeyValue><Modulus>AQIDBAU=</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>", m, 0, 1},
        {"service modulus over 264 characters refused", file,
         "<RSAKeyValue><Modulus>" + std::string(268, 'A') + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>", m, 0,
         1},
        {"service exponent of 3 bytes, 48-byte modulus", file,
         "<RSAKeyValue><Modulus>" + m + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>", m, 1, 1},
        {"unreadable file", "<RSAKeyValue><Modulus>", service48, "", 0, 0},
    };
    for (const Case& c : cases) {
        // The results start at -1, which no case expects, so a value that was not set shows up as
        // a failure.
        int enabled = -1, signs = -1, again = -1;
        std::string seen;
        RunInKernel([&] {
            FlashWrite("KEY.XML", c.keyFile);
            CRSASecurity s;
            s.DefinePrivateKey();
            s.DefinePublicKey(c.serviceKey.c_str());
            enabled = s.GetSecurityEnabled();
            char sig[265] = {};
            signs = s.ComputeSignature(kAuthorization.c_str(), sig);
            if (signs)
                again = s.ConfirmSignature(kAuthorization.c_str(), sig);
            char text[300];
            int length = 0;
            s.GetPrivateKey(text, &length);
            seen = Element(text, "Modulus");
            // A second load on the same instance reads nothing.
            FlashRemove("KEY.XML");
            s.DefinePrivateKey();
        });
        EXPECT_EQ(enabled, c.enabled) << c.what;
        EXPECT_EQ(signs, c.signs) << c.what;
        // A signature can be confirmed only with a service key in place; "no service key" signs
        // but has nothing to check against.
        if (signs && enabled) {
            EXPECT_EQ(again, 1) << c.what;
        }
        EXPECT_EQ(seen, c.modulusSeen) << c.what;
    }
}

TEST_F(RsaSecurity, ConversionsAndSignatureBlock)
{
    vlong v;
    // The result is the number of 32-bit words: the three bytes 01 00 01 fill one word and read as
    // 65537.
    EXPECT_EQ(CRSASecurity::LoadKeyValue(v, "AQAB", 4), 1);
    EXPECT_EQ(v.to_unsigned(), 65537u);
    char text[300];
    // EncodeVlong returns the number of characters written, not bytes or words.
    EXPECT_EQ(CRSASecurity::EncodeVlong(text, v), 4);
    EXPECT_STREQ(text, "AQAB");
    // Eight bytes: two words in byte-string form (the number's words reversed).
    EXPECT_EQ(CRSASecurity::LoadKeyValue(v, "AQIDBAUGBwg=", 12), 2);  // 9 decoded less one "=": 8 bytes
    // Eleven characters hold two whole groups, so 6 bytes, which are not whole words. A refusal
    // also clears the number, as the next check shows, so the value loaded before does not linger.
    EXPECT_EQ(CRSASecurity::LoadKeyValue(v, "AQIDBAUGBwg", 11), 0);   // 6 bytes: refused
    EXPECT_TRUE(v.is_zero());
    EXPECT_EQ(CRSASecurity::LoadKeyValue(v, "AQIDBAUGBwgJ", 12), 0);  // 9 bytes: refused
    EXPECT_EQ(CRSASecurity::LoadKeyValue(v, "AQIDBAUGBwgJCgsM", 16), 3);
    uint32_t w[3];
    // store puts the lowest word first. After loading, the first four bytes of the text are in
    // that lowest word, the reverse of their place in the number.
    v.store(w, 3);
    EXPECT_EQ(w[0], 0x01020304u);
    EXPECT_EQ(w[2], 0x090A0B0Cu);
    // Format reverses the order of the words and leaves the bytes within each alone, which brings
    // the first bytes of the text to the highest word.
    CRSASecurity::Format(v);
    v.store(w, 3);
    EXPECT_EQ(w[0], 0x090A0B0Cu);
    EXPECT_EQ(w[2], 0x01020304u);
    // A second Format undoes the first, so the number is back in byte-string form and encodes to
    // the text it was loaded from.
    CRSASecurity::Format(v);
    EXPECT_EQ(CRSASecurity::EncodeVlong(text, v), 16);
    EXPECT_STREQ(text, "AQIDBAUGBwgJCgsM");

    unsigned char block[48];
    // The 48 bytes are 00 01, ten bytes of FF, a 00 at index 12, the 15-byte SHA-1 prefix from 13
    // to 27 and the 20 hash bytes from 28 to 47. The prefix ends in 0x14, the hash's length of 20.
    EXPECT_EQ(CRSASecurity::UsePKCS1CodeSHA160Hash(kAuthorization.c_str(), block, 48), 48);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    EXPECT_EQ(block[9], 0xFF);
    EXPECT_EQ(block[12], 0x00);
    EXPECT_EQ(block[13], 0x30);
    EXPECT_EQ(block[27], 0x14);
    EXPECT_EQ(block[28], 0x01);
    EXPECT_EQ(block[47], 0x3C);
    // The overload with the block first checks a block instead of building one.
    EXPECT_EQ(CRSASecurity::UsePKCS1CodeSHA160Hash(block, 48, kAuthorization.c_str()), 1);
    // One changed padding byte is enough for a refusal although the hash still matches: the whole
    // block counts, not only its end.
    block[5] = 0xFE;
    EXPECT_EQ(CRSASecurity::UsePKCS1CodeSHA160Hash(block, 48, kAuthorization.c_str()), 0);
}

// Clients starting together make one key when flash has none, or only an
// empty "KEY.XML" (what a failed write leaves); a file that is not empty but
// does not read makes none.
TEST_F(RsaSecurity, ClientsStartingTogetherMakeOneKey)
{
    struct Case {
        const char* what;
        const char* keyFile;  // null: none in flash
        bool made;
        int emptyLines;
    } cases[] = {
        {"no KEY.XML", nullptr, true, 0},
        {"empty KEY.XML", "", true, 1},
        {"KEY.XML that does not read", "<none/>", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case, since the counts below are exact and must not include an
        // earlier case's log lines.
        FreshBoard();
        std::string texts[3], log, flashKey;
        RunInKernel([&] {
            FlashRemove("KEY.XML");
            if (c.keyFile)
                FlashWrite("KEY.XML", c.keyFile);
            // Each thread has its own CRSASecurity and its own slot in texts, so the clients meet
            // only in the library and at the file. The index is captured by value because the loop
            // moves on while the threads run.
            for (int i = 0; i < 3; ++i)
                SpawnThread(
                    [&texts, i] {
                        CRSASecurity s;
                        s.DefinePrivateKey();
                        char text[300];
                        int length = 0;
                        s.GetPrivateKey(text, &length);
                        texts[i] = text;
                    },
                    12);
        });
        // The log and the key file are read in a second kernel run, after the one with the three
        // clients has ended.
        RunInKernel([&] { FlashFile("LOG.XML", &log); FlashFile("KEY.XML", &flashKey); }, 10);
        // Holds in every case: the clients report the same key, or all three report the same text
        // without one.
        EXPECT_EQ(texts[0], texts[1]);
        EXPECT_EQ(texts[0], texts[2]);
        EXPECT_EQ(c.made ? 1 : 0, Count(log, "Signature Created"));
        EXPECT_EQ(c.emptyLines, Count(log, "KEY.XML empty: a new key is made"));
        if (c.made) {
            EXPECT_EQ(64u, Element(texts[0], "Modulus").size());
            // The key the clients hold is the one stored in flash, so a later start loads the same
            // key.
            EXPECT_EQ(Element(flashKey, "Modulus"), Element(texts[0], "Modulus"));
        } else {
            EXPECT_EQ("", Element(texts[0], "Modulus"));
            // The file that does not read is left exactly as it was, not replaced by a new key.
            EXPECT_EQ(c.keyFile, flashKey);
        }
    }
}
