#pragma once

// MD5 digests. MD5 is no protection against a deliberate forger; the system
// uses it only where peers and file names expect it (cache keys, signatures of
// requests to services that ask for it).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using MD5Digest = std::array<uint8_t, 16>;

MD5Digest md5(std::string_view bytes);
// 32 hexadecimal digits, lower case unless `upperCase`.
std::string md5Hex(std::string_view bytes, bool upperCase = false);

// Digest of data that arrives in pieces.
class MD5Hasher {
public:
    MD5Hasher();
    ~MD5Hasher();
    MD5Hasher(const MD5Hasher&) = delete;
    MD5Hasher& operator=(const MD5Hasher&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given; the hasher starts over afterwards.
    MD5Digest finish();

private:
    struct State;
    State* state_;
};

// Digest bytes as hexadecimal text.
std::string hexString(const uint8_t* bytes, size_t size, bool upperCase = false);

}  // namespace platform
