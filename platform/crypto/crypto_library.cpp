#include "platform/crypto/crypto_library.h"

#include <openssl/crypto.h>

#include <mutex>

namespace platform {

void holdCryptoLibrary() {
    static std::once_flag once;
    // Only the library's first set-up decides whether the exit handler is
    // registered: this must come before any other call into it.
    std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

namespace {
// Loading the program is earlier than any use: a test's fake TLS server, a
// transfer library set up by someone else.
[[maybe_unused]] const bool gHeld = (holdCryptoLibrary(), true);
}  // namespace

}  // namespace platform
