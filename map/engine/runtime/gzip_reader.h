#pragma once

// Decoding of a whole gzip body held in memory (the reply bodies of the
// engine's HTTP client). The gzip container is read here; zlib does the raw
// deflate and the CRC-32.
//
// The output is bounded: a body that inflates past the caller's limit fails
// instead of growing without end, and so does a corrupt or truncated member.
// Input that does not start with the gzip magic is passed through unchanged.

namespace mapengine {

// The bound used when a caller names none.
inline constexpr int kGzipDefaultMaxOutput = 16 * 1024 * 1024;

// 1 and the decoded bytes in an engine allocation (followed by a zero byte;
// the caller frees it with EngineFree), or 0 for a null or empty argument,
// memory running out, a corrupt or truncated body, or output beyond maxOutput
// bytes. *out is null after a failure.
int GzipDecompress(const unsigned char* data, int length, unsigned char** out, int* outLength,
                   int maxOutput = kGzipDefaultMaxOutput);

class CGzipReader {
public:
    enum : int { kOk = 0, kEnd = 1, kFail = -1, kDataError = -3, kTooLarge = -4 };

    CGzipReader(const unsigned char* data, int length, int block = 1024, int maxOutput = kGzipDefaultMaxOutput);
    ~CGzipReader();
    CGzipReader(const CGzipReader&) = delete;
    CGzipReader& operator=(const CGzipReader&) = delete;

    // Decodes every member; 1 when the whole input was decoded (or passed
    // through), 0 on any failure (GetError tells which).
    int DecodeAll();
    // Hands the output over (the reader no longer owns it); 1.
    int Detach(unsigned char** out, int* outLength);
    int GetError() const { return m_nError; }
    int GetLength() const { return m_nOutLength; }

private:
    int append(const unsigned char* bytes, int n);
    int readHeader();
    int inflateMember();

    const unsigned char* m_pData;
    int m_nLength;
    int m_nPos = 0;
    int m_nBlock;
    int m_nMaxOutput;
    int m_nError = kOk;
    unsigned char* m_pOut = nullptr;
    int m_nOutCapacity = 0;
    int m_nOutLength = 0;
};

}  // namespace mapengine
