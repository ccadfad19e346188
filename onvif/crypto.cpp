// SPDX-License-Identifier: MIT
// mbedTLS for MD5, SHA-1, SHA-256, Base64 and the random generator.
#include "crypto.h"

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

namespace onvif {

// Hashes, encodes and decodes byte strings and fills buffers with random bytes through mbedTLS. A
// std::string serves as a counted run of bytes, so NUL bytes pass through. The digests come back
// raw, and hex or base64_encode turns them into text. Only random_bytes keeps state between calls:
// one generator, seeded on first use.
std::string md5(const std::string &data)
{
    unsigned char out[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<char *>(out), sizeof out);
}

std::string sha1(const std::string &data)
{
    unsigned char out[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<char *>(out), sizeof out);
}

std::string sha256(const std::string &data)
{
    unsigned char out[32];
    // The last argument, 0, selects SHA-256; 1 would give SHA-224.
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, 0);
    return std::string(reinterpret_cast<char *>(out), sizeof out);
}

std::string base64_encode(const std::string &bytes)
{
    size_t len = 0;
    // Given no buffer, this call reports the size needed with the closing NUL: 5 for 3 bytes. The
    // second call writes 4 characters and sets len to 4, so the resize drops the NUL.
    mbedtls_base64_encode(nullptr, 0, &len, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    std::string out(len, '\0');
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char *>(&out[0]), out.size(), &len,
                              reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) != 0)
        return std::string();
    out.resize(len);
    return out;
}

bool base64_decode(const std::string &text, std::string &bytes)
{
    size_t len = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    // With no buffer, "too small" is the result for well-formed text, and len is then the room to
    // make for its bytes; 0 means there is nothing to decode. Other codes mean bad Base64.
    const int probe = mbedtls_base64_decode(nullptr, 0, &len, in, text.size());
    if (probe != 0 && probe != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
        return false;
    bytes.assign(len, '\0');
    if (len == 0)
        return true;
    if (mbedtls_base64_decode(reinterpret_cast<unsigned char *>(&bytes[0]), bytes.size(), &len, in, text.size()) != 0)
        return false;
    bytes.resize(len);
    return true;
}

bool random_bytes(void *out, size_t n)
{
    static mbedtls_entropy_context entropy;
    static mbedtls_ctr_drbg_context drbg;
    static bool seeded = false;
    // seeded is set after success alone, so a call that follows a failed seeding tries again.
    if (!seeded) {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        static const unsigned char kPersonal[] = "isp-onvif";
        if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonal, sizeof kPersonal - 1) != 0)
            return false;
        seeded = true;
    }
    // mbedTLS limits the size of one request, and a larger n gives false.
    return mbedtls_ctr_drbg_random(&drbg, static_cast<unsigned char *>(out), n) == 0;
}

std::string hex(const std::string &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += kDigits[(static_cast<unsigned char>(c) >> 4) & 15];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

} // namespace onvif
