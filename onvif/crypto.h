/* SPDX-License-Identifier: MIT */
// Hashes, Base64 and random bytes, from mbedTLS: nothing of our own.
#ifndef QZADV_ONVIF_CRYPTO_H
#define QZADV_ONVIF_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace onvif {

std::string md5(const std::string &data);    // 16 bytes, for HTTP Digest's MD5 only
std::string sha1(const std::string &data);   // 20 bytes
std::string sha256(const std::string &data); // 32 bytes
std::string base64_encode(const std::string &bytes);
// False for text that is not Base64.
bool base64_decode(const std::string &text, std::string &bytes);
// Random bytes from the kernel's generator, through mbedTLS's CTR-DRBG.
bool random_bytes(void *out, size_t n);
std::string hex(const std::string &bytes);

} // namespace onvif

#endif // QZADV_ONVIF_CRYPTO_H
