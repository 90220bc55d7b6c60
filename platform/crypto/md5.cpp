/*
 * Computes MD5 digests in one go or piece by piece, and writes digest bytes as hexadecimal text.
 * The one-shot functions are built on the hasher, whose context lives on the heap so that the
 * header need not name the system's type.
 */
#include "platform/crypto/md5.h"

#include <md5.h>

namespace platform {

struct MD5Hasher::State {
    MD5_CTX context;
};

MD5Hasher::MD5Hasher() : state_(new State) { MD5Init(&state_->context); }

MD5Hasher::~MD5Hasher() { delete state_; }

void MD5Hasher::update(std::string_view bytes) {
    MD5Update(&state_->context, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

MD5Digest MD5Hasher::finish() {
    MD5Digest digest;
    MD5Final(digest.data(), &state_->context);
    // MD5Final ends the context; without a fresh start the next update() would work on a spent
    // one.
    MD5Init(&state_->context);
    return digest;
}

MD5Digest md5(std::string_view bytes) {
    MD5Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string hexString(const uint8_t* bytes, size_t size, bool upperCase) {
    const char* hex = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xA7 gives "a7".
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

std::string md5Hex(std::string_view bytes, bool upperCase) {
    MD5Digest d = md5(bytes);
    return hexString(d.data(), d.size(), upperCase);
}

}  // namespace platform
