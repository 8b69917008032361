// RSA figures for 384, 512 and 1024 bits: key generation (the prime search
// and the private exponent), signatures (by the primes, as the device key
// signs) and checks per second, beside openssl's where openssl has them (no
// key under 512 bits).
//
// openssl is timed through libcrypto in this same process, in rounds that
// alternate with ours, so that both sides see the same load: keys per second
// over all the keys of all rounds (one key's time varies widely with the gap
// to the next prime), signatures and checks (raw, no padding) as the best
// round. Without libcrypto, signatures and checks come from `openssl speed`
// and there is no figure for openssl's keys.
//   bench_rsa [keys per size] [operations per round]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef R7_BENCH_LIBCRYPTO
#include <openssl/evp.h>
#include <openssl/rsa.h>
#endif

#include "board.h"
#include "services/private_key.h"
#include "services/vlong.h"

namespace {
using Clock = std::chrono::steady_clock;

const int kRounds = 5;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Seeds as the device key makes them: h/8 random bytes, no zero byte, the
// two top bits and the low bit set.
void Seed(char* seed, unsigned bytes)
{
    board_entropy(seed, bytes);
    for (unsigned i = 0; i < bytes; ++i)
        if (seed[i] == 0)
            seed[i] = 1;
    seed[0] = char(static_cast<unsigned char>(seed[0]) | 0xC0);
    seed[bytes - 1] = char(static_cast<unsigned char>(seed[bytes - 1]) | 0x01);
    seed[bytes] = '\0';
}

// The signature block's shape: 00 01 FF .. FF 00 and 20 bytes of hash.
void Block(unsigned char* block, unsigned k)
{
    std::memset(block, 0xFF, k);
    block[0] = 0;
    block[1] = 1;
    block[k - 21] = 0;
    for (unsigned i = k - 20; i < k; ++i)
        block[i] = static_cast<unsigned char>(i * 37);
}

vlong Number(const unsigned char* bytes, unsigned count)
{
    vlong x;
    for (unsigned i = 0; i < count; ++i)
        x = x * 256 + vlong(bytes[i]);
    return x;
}

// Our side for one key size.
class Ours {
public:
    explicit Ours(unsigned bits) : m_Bytes(bits / 16) {}

    // Makes count keys (seeds, primes, e, d).
    void Keys(unsigned count)
    {
        char first[129], second[129];
        for (unsigned i = 0; i < count; ++i) {
            Seed(first, m_Bytes);
            Seed(second, m_Bytes);
            m_Key.create(first, second);
            m_D = modinv(m_Key.e, (m_Key.p - 1) * (m_Key.q - 1));
        }
        unsigned char block[128];
        Block(block, 2 * m_Bytes);
        m_X = Number(block, 2 * m_Bytes);
    }
    void Sign(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            crt_power(m_X, m_D, m_Key.p, m_Key.q, m_S);
    }
    bool Check(unsigned count)
    {
        vlong power;
        bool ok = modexp(m_X, m_D, m_Key.m, power) && power == m_S;
        for (unsigned i = 0; i < count; ++i)
            ok = modexp(m_S, m_Key.e, m_Key.m, power) && power == m_X && ok;
        return ok;
    }

private:
    unsigned m_Bytes;
    private_key m_Key;
    vlong m_D, m_X, m_S;
};

#ifdef R7_BENCH_LIBCRYPTO
// openssl's side for one key size, through libcrypto.
class Theirs {
public:
    explicit Theirs(unsigned bits) : m_Bits(bits) {}
    ~Theirs() { EVP_PKEY_free(m_Key); }

    bool Keys(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
            EVP_PKEY* key = nullptr;
            const bool made = ctx && EVP_PKEY_keygen_init(ctx) > 0 &&
                              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, int(m_Bits)) > 0 &&
                              EVP_PKEY_keygen(ctx, &key) > 0;
            EVP_PKEY_CTX_free(ctx);
            if (!made)
                return false;
            EVP_PKEY_free(m_Key);
            m_Key = key;
        }
        return true;
    }
    bool Sign(unsigned count)
    {
        unsigned char block[128], out[128];
        Block(block, m_Bits / 8);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_Key, nullptr);
        bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0;
        for (unsigned i = 0; ok && i < count; ++i) {
            size_t length = sizeof out;
            ok = EVP_PKEY_sign(ctx, out, &length, block, m_Bits / 8) > 0;
        }
        std::memcpy(m_Signature, out, sizeof out);
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }
    bool Check(unsigned count)
    {
        unsigned char out[128];
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_Key, nullptr);
        bool ok = ctx && EVP_PKEY_verify_recover_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0;
        for (unsigned i = 0; ok && i < count; ++i) {
            size_t length = sizeof out;
            ok = EVP_PKEY_verify_recover(ctx, out, &length, m_Signature, m_Bits / 8) > 0;
        }
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }

private:
    unsigned m_Bits;
    EVP_PKEY* m_Key = nullptr;
    unsigned char m_Signature[128] = {};
};
#else
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// openssl's signatures and checks per second for one key size (0 when absent).
void OpensslSpeed(unsigned bits, double* sign, double* verify)
{
    *sign = *verify = 0;
    const std::string out = Shell("openssl speed -seconds 1 -mr rsa" + std::to_string(bits));
    // Machine-readable line: +F2:<n>:<bits>:<signs per second>:<checks per second>
    const size_t at = out.find("+F2:");
    if (at == std::string::npos)
        return;
    unsigned index = 0, size = 0;
    double s = 0, v = 0;
    if (sscanf(out.c_str() + at, "+F2:%u:%u:%lf:%lf", &index, &size, &s, &v) == 4 && s > 0 && v > 0) {
        *sign = s;
        *verify = v;
    }
}
#endif

// Seconds that run takes.
template <class F>
double Time(F run)
{
    const auto start = Clock::now();
    run();
    return Seconds(start);
}
}  // namespace

int main(int argc, char** argv)
{
    const int keyArg = argc > 1 ? atoi(argv[1]) : 20;
    const int opsArg = argc > 2 ? atoi(argv[2]) : 200;
    if (argc > 3 || keyArg < 1 || opsArg < 1) {
        fprintf(stderr, "usage: bench_rsa [keys per size, 20] [operations per round, 200]\n");
        return 2;
    }
    const unsigned keys = unsigned(keyArg);
    const unsigned ops = unsigned(opsArg);
    printf("%6s  %12s %12s %7s  %12s %12s %7s  %12s %12s %7s\n", "bits", "keys/s", "openssl", "ratio", "signs/s",
           "openssl", "ratio", "checks/s", "openssl", "ratio");
    bool ok = true;
    for (unsigned bits : {384u, 512u, 1024u}) {
        Ours ours(bits);
        double keyTime = 0, signRate = 0, checkRate = 0;
        double osKeys = 0, osSign = 0, osVerify = 0;
        unsigned made = 0;
#ifdef R7_BENCH_LIBCRYPTO
        const bool theirs = bits >= 512;
        Theirs os(bits);
        // openssl's keys come fast: at least 50 of them over the rounds.
        const unsigned osPerRound = (keys < 50 ? 50 : keys) / kRounds + 1;
        double osKeyTime = 0;
        unsigned osMade = 0;
#endif
        for (int round = 0; round < kRounds; ++round) {
            const unsigned count = keys / kRounds + (unsigned(round) < keys % kRounds ? 1 : 0);
            if (count || made == 0) {
                keyTime += Time([&] { ours.Keys(count ? count : 1); });
                made += count ? count : 1;
            }
            signRate = std::max(signRate, ops / Time([&] { ours.Sign(ops); }));
            checkRate = std::max(checkRate, ops / Time([&] { ok = ours.Check(ops) && ok; }));
#ifdef R7_BENCH_LIBCRYPTO
            if (theirs) {
                osKeyTime += Time([&] { ok = os.Keys(osPerRound) && ok; });
                osMade += osPerRound;
                osSign = std::max(osSign, ops / Time([&] { ok = os.Sign(ops) && ok; }));
                osVerify = std::max(osVerify, ops / Time([&] { ok = os.Check(ops) && ok; }));
            }
#endif
        }
        const double keyRate = made / keyTime;
#ifdef R7_BENCH_LIBCRYPTO
        osKeys = osMade ? osMade / osKeyTime : 0;
#else
        if (bits >= 512)
            OpensslSpeed(bits, &osSign, &osVerify);
#endif
        if (!ok) {
            fprintf(stderr, "check failed at %u bits\n", bits);
            return 1;
        }
        auto ratio = [](double mine, double other) { return other > 0 ? other / mine : 0.0; };
        printf("%6u  %12.2f %12.2f %7.1f  %12.1f %12.1f %7.1f  %12.1f %12.1f %7.1f\n", bits, keyRate, osKeys,
               ratio(keyRate, osKeys), signRate, osSign, ratio(signRate, osSign), checkRate, osVerify,
               ratio(checkRate, osVerify));
    }
    printf("ratio: openssl's rate / ours (0: openssl has no figure)\n");
    return 0;
}
