/*
 * Decodes a gzip body from memory into one growing, zero-terminated engine buffer. DecodeAll
 * alternates readHeader and inflateMember, which share the read position m_nPos, until no further
 * member follows. All output, including plain input passed through, goes via append, which
 * enforces the size limit. Detach then gives the buffer away; otherwise the destructor frees it.
 */
#include "map/engine/runtime/gzip_reader.h"

#include <zlib.h>

#include <cstring>

#include "map/engine/runtime/byte_coding.h"
#include "map/engine/runtime/global_man.h"

namespace mapengine {

namespace {

constexpr int kStep = 4096;

// The length test comes first, so this is also safe to ask at the very end of the input.
bool startsMember(const unsigned char* p, int n) { return n >= 2 && p[0] == 0x1F && p[1] == 0x8B; }

}  // namespace

// The input is not copied and must outlive the reader. The block size must be positive because
// append divides by it.
CGzipReader::CGzipReader(const unsigned char* data, int length, int block, int maxOutput)
    : m_pData(data),
      m_nLength(length < 0 ? 0 : length),
      m_nBlock(block < 1 ? 1024 : block),
      m_nMaxOutput(maxOutput < 0 ? 0 : maxOutput) {}

CGzipReader::~CGzipReader() { EngineFree(m_pOut); }

int CGzipReader::append(const unsigned char* bytes, int n) {
    if (n <= 0) return 1;
    // Written as a subtraction so that a huge n cannot overflow the sum. It relies on m_nOutLength
    // never exceeding the limit.
    if (n > m_nMaxOutput - m_nOutLength) {
        m_nError = kTooLarge;
        return 0;
    }
    const int need = m_nOutLength + n;
    if (need >= m_nOutCapacity) {
        // The smallest multiple of the block above the need, but at least
        // double, so a large body is not copied once per step.
        long long grown = (static_cast<long long>(need) / m_nBlock + 1) * m_nBlock;
        // With blocks of 1024, a need of 4096 gives 5 blocks, 5120. A later need of 8192 gives
        // 9216, which doubling raises to 10240.
        if (grown < 2LL * m_nOutCapacity) grown = 2LL * m_nOutCapacity;
        // The cap is the first block multiple above the limit, so it still exceeds any need that
        // passed the check above.
        const long long cap = (static_cast<long long>(m_nMaxOutput) / m_nBlock + 1) * m_nBlock;
        if (grown > cap) grown = cap;
        if (grown >= 0x7FFFFF00LL) {
            m_nError = kFail;
            return 0;
        }
        auto* buf = static_cast<unsigned char*>(EngineAlloc(static_cast<int>(grown) + 1));
        if (buf == nullptr) {
            m_nError = kFail;
            return 0;
        }
        std::memset(buf, 0, static_cast<std::size_t>(grown) + 1);
        if (m_pOut != nullptr) std::memcpy(buf, m_pOut, static_cast<std::size_t>(m_nOutLength));
        EngineFree(m_pOut);
        m_pOut = buf;
        m_nOutCapacity = static_cast<int>(grown);
    }
    std::memcpy(m_pOut + m_nOutLength, bytes, static_cast<std::size_t>(n));
    m_nOutLength = need;
    // The buffer has one byte more than its capacity, and the length stays below the capacity, so
    // the terminator fits.
    m_pOut[m_nOutLength] = 0;
    return 1;
}

// Checks and skips one member header; 0 for a malformed one.
int CGzipReader::readHeader() {
    const unsigned char* p = m_pData;
    // Works on a local position and stores it only on success, at the first byte of deflate data.
    int pos = m_nPos;
    if (m_nLength - pos < 10 || p[pos] != 0x1F || p[pos + 1] != 0x8B || p[pos + 2] != 8) return 0;
    const unsigned flags = p[pos + 3];
    if (flags & 0xE0) return 0;
    pos += 10;
    if (flags & 0x04) {
        if (m_nLength - pos < 2) return 0;
        const int extra = p[pos] | p[pos + 1] << 8;
        pos += 2;
        if (m_nLength - pos < extra) return 0;
        pos += extra;
    }
    // File name first, then comment, each ending in a zero byte; this is their order in the
    // header.
    for (unsigned bit : {0x08u, 0x10u}) {
        if (!(flags & bit)) continue;
        while (pos < m_nLength && p[pos] != 0) ++pos;
        if (pos >= m_nLength) return 0;
        ++pos;
    }
    // The header checksum is skipped without being compared.
    if (flags & 0x02) {
        if (m_nLength - pos < 2) return 0;
        pos += 2;
    }
    m_nPos = pos;
    return 1;
}

// Inflates one member and checks its trailer; 0 on any fault.
int CGzipReader::inflateMember() {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select raw deflate, since readHeader has already consumed the gzip
    // wrapper.
    if (inflateInit2(&zs, -15) != Z_OK) {
        m_nError = kFail;
        return 0;
    }
    zs.next_in = const_cast<unsigned char*>(m_pData + m_nPos);
    zs.avail_in = static_cast<uInt>(m_nLength - m_nPos);
    unsigned long crc = crc32(0L, Z_NULL, 0);
    unsigned long size = 0;
    unsigned char chunk[kStep];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = chunk;
        zs.avail_out = kStep;
        rc = inflate(&zs, Z_NO_FLUSH);
        const int produced = kStep - static_cast<int>(zs.avail_out);
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) {
            // Out of input before the end of the stream, or bad deflate data.
            m_nError = kDataError;
            break;
        }
        crc = crc32(crc, chunk, static_cast<uInt>(produced));
        size += static_cast<unsigned long>(produced);
        if (!append(chunk, produced)) break;
    }
    // Whatever zlib left unread starts with the trailer: with 100 bytes of input and 8 left, the
    // position becomes 92.
    m_nPos = m_nLength - static_cast<int>(zs.avail_in);
    inflateEnd(&zs);
    // append can fail on the very chunk that ended the stream, so the return code alone is not
    // enough.
    if (rc != Z_STREAM_END || m_nError != kOk) return 0;
    if (m_nLength - m_nPos < 8) {
        m_nError = kDataError;
        return 0;
    }
    // The trailer holds the CRC-32 and then the size modulo 2^32. Both cover this member alone,
    // hence the local counters instead of m_nOutLength.
    const unsigned storedCrc = GetLittleEndian32(m_pData + m_nPos);
    const unsigned storedSize = GetLittleEndian32(m_pData + m_nPos + 4);
    m_nPos += 8;
    if (storedCrc != static_cast<unsigned>(crc) || storedSize != static_cast<unsigned>(size & 0xFFFFFFFFu)) {
        m_nError = kDataError;
        return 0;
    }
    return 1;
}

int CGzipReader::DecodeAll() {
    m_nError = kOk;
    // Allocated up front so that a body that decodes to nothing still yields a valid, terminated
    // buffer.
    if (m_pOut == nullptr) {
        m_pOut = static_cast<unsigned char*>(EngineAlloc(m_nBlock + 1));
        if (m_pOut == nullptr) {
            m_nError = kFail;
            return 0;
        }
        std::memset(m_pOut, 0, static_cast<std::size_t>(m_nBlock) + 1);
        m_nOutCapacity = m_nBlock;
        m_nOutLength = 0;
    }
    if (!startsMember(m_pData, m_nLength)) {
        // Not gzip data: the bytes pass through unchanged.
        if (!append(m_pData, m_nLength)) return 0;
        m_nError = kEnd;
        return 1;
    }
    while (true) {
        if (!readHeader()) {
            m_nError = kDataError;
            return 0;
        }
        if (!inflateMember()) return 0;
        // Bytes after the last member that start no member are padding.
        if (!startsMember(m_pData + m_nPos, m_nLength - m_nPos)) break;
    }
    m_nError = kEnd;
    return 1;
}

int CGzipReader::Detach(unsigned char** out, int* outLength) {
    if (out != nullptr) *out = m_pOut;
    if (outLength != nullptr) *outLength = m_nOutLength;
    // Forgetting the buffer keeps the destructor from freeing what the caller now owns.
    m_pOut = nullptr;
    m_nOutCapacity = m_nOutLength = 0;
    return 1;
}

int GzipDecompress(const unsigned char* data, int length, unsigned char** out, int* outLength, int maxOutput) {
    // Cleared before any check, so every failure below leaves null and zero; the reader's
    // destructor frees partial output.
    if (out != nullptr) *out = nullptr;
    if (outLength != nullptr) *outLength = 0;
    if (data == nullptr || length <= 0 || out == nullptr || outLength == nullptr) return 0;
    CGzipReader reader(data, length, 1024, maxOutput);
    if (!reader.DecodeAll()) return 0;
    return reader.Detach(out, outLength);
}

}  // namespace mapengine
