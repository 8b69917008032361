// RSA figures: key generation (the prime search and the private exponent),
// signatures (by the primes, as the device key signs) and checks per second
// for 384, 512 and 1024 bits, beside openssl's figures where openssl has them
// (no key under 512 bits): its key generation timed through libcrypto over
// many keys in this one process, its signatures and checks from
// `openssl speed`.
//   bench_rsa [keys per size] [operations per size]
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

// openssl's keys per second, over at least 50 keys made by libcrypto in this
// process (0 without libcrypto).
double OpensslKeygen(unsigned bits, unsigned keys)
{
#ifdef R7_BENCH_LIBCRYPTO
    if (bits < 512)
        return 0;
    if (keys < 50)
        keys = 50;
    const auto start = Clock::now();
    for (unsigned i = 0; i < keys; ++i) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY* key = nullptr;
        const bool made = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, int(bits)) > 0 &&
                          EVP_PKEY_keygen(ctx, &key) > 0;
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
        if (!made)
            return 0;
    }
    return keys / Seconds(start);
#else
    (void)bits;
    (void)keys;
    return 0;
#endif
}
}  // namespace

int main(int argc, char** argv)
{
    const unsigned keys = argc > 1 ? unsigned(atoi(argv[1])) : 20;
    const unsigned ops = argc > 2 ? unsigned(atoi(argv[2])) : 200;
    printf("%6s  %12s %12s %7s  %12s %12s %7s  %12s %12s %7s\n", "bits", "keys/s", "openssl", "ratio", "signs/s",
           "openssl", "ratio", "checks/s", "openssl", "ratio");
    for (unsigned bits : {384u, 512u, 1024u}) {
        const unsigned bytes = bits / 16;
        char first[129], second[129];
        private_key key;
        vlong d;
        auto start = Clock::now();
        for (unsigned i = 0; i < keys; ++i) {
            Seed(first, bytes);
            Seed(second, bytes);
            key.create(first, second);
            d = modinv(key.e, (key.p - 1) * (key.q - 1));
        }
        const double keyRate = keys / Seconds(start);

        vlong x = key.m / 3, s;
        start = Clock::now();
        for (unsigned i = 0; i < ops; ++i)
            s = crt_power(x, d, key.p, key.q);
        const double signRate = ops / Seconds(start);
        start = Clock::now();
        bool ok = true;
        for (unsigned i = 0; i < ops; ++i)
            ok = ok && modexp(s, key.e, key.m) == x;
        const double checkRate = ops / Seconds(start);
        if (!ok || s != modexp(x, d, key.m)) {
            fprintf(stderr, "check failed at %u bits\n", bits);
            return 1;
        }
        double osSign = 0, osVerify = 0;
        if (bits >= 512)
            OpensslSpeed(bits, &osSign, &osVerify);
        const double osKeys = OpensslKeygen(bits, keys);
        auto ratio = [](double ours, double theirs) { return theirs > 0 ? theirs / ours : 0.0; };
        printf("%6u  %12.2f %12.2f %7.1f  %12.1f %12.1f %7.1f  %12.1f %12.1f %7.1f\n", bits, keyRate, osKeys,
               ratio(keyRate, osKeys), signRate, osSign, ratio(signRate, osSign), checkRate, osVerify,
               ratio(checkRate, osVerify));
    }
    printf("ratio: openssl's rate / ours (0: openssl has no figure)\n");
    return 0;
}
