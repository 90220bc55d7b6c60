#pragma once

// MD5 digests in lower-case hex and base64 encoding (RFC 1321, RFC 4648).

namespace mapengine {

class MD5 {
public:
    MD5() = default;
    virtual ~MD5() = default;

    // Writes the 32 lower-case hex digits of the input's digest and a NUL
    // into out (at least 33 bytes) and returns out; writes nothing for a null
    // pointer or a length of 0.
    static char* HexDigest(char* out, const unsigned char* input, unsigned int length);
};

// Encodes the bytes of a NUL-terminated text; out holds 4 * ceil(n / 3) + 1
// bytes. Nothing happens when either pointer is null.
void Base64Encode(char* out, const char* text);

}  // namespace mapengine
