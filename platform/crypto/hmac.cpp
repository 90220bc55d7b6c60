/*
 * Computes an HMAC-SHA1 in one library call, into an array of exactly the 20 bytes SHA-1 yields.
 */
#include "platform/crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/crypto/crypto_library.h"

namespace platform {

SHA1Digest hmacSha1(std::string_view key, std::string_view data) {
    // Must precede EVP_sha1() too, as that is already a call into the library.
    holdCryptoLibrary();
    SHA1Digest digest{};
    unsigned int length = 0;
    // An empty key still needs a valid pointer.
    static const char kNoKey = 0;
    HMAC(EVP_sha1(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &length);
    return digest;
}

}  // namespace platform
