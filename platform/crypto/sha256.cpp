/*
 * Hashes the bytes in one call, after holdCryptoLibrary() has settled the library's set-up, and
 * borrows hexString() for the lowercase text.
 */
#include "platform/crypto/sha256.h"

#include <openssl/sha.h>

#include "platform/crypto/crypto_library.h"
#include "platform/crypto/md5.h"

namespace platform {

std::string sha256Hex(std::string_view bytes) {
    holdCryptoLibrary();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hexString(digest, sizeof digest);
}

}  // namespace platform
