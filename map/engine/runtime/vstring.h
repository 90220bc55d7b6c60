#pragma once

// The engine's UTF-16 string, UTF-16 text functions, GBK / UTF-8 conversions
// with the code-page tables, the tick count and the application paths.
//
// Byte text crossing the engine is GBK (code page 0) unless UTF-8 is named
// (any other code page, 65001 by convention).
//
// Lengths of byte texts are byte counts, never character counts: callers pass
// the byte length of their text (strlen, or the size of the received data), so
// no conversion reads past what it was given, whatever the text holds.

#include <cstdarg>
#include <cstdint>

namespace mapengine {

inline constexpr unsigned kCodePageGbk = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;

class CVString {
public:
    CVString() = default;
    CVString(const CVString& other);
    CVString(const char* gbk);
    CVString(const unsigned short* text);
    virtual ~CVString();

    // Replaces the buffer by a new zeroed one of n units (plus terminator);
    // 0 when allocation fails, leaving the string without buffer.
    int AllocBuffer(int n);
    int GetLength() const { return m_pData == nullptr ? 0 : m_nLength; }
    bool IsEmpty() const { return m_pData == nullptr || m_nLength == 0; }
    void Empty();

    unsigned short GetAt(int i) const;
    unsigned short operator[](int i) const { return m_pData == nullptr ? 0 : m_pData[i]; }
    unsigned short* GetBuffer(int i = 0) { return m_pData == nullptr ? nullptr : m_pData + i; }
    const unsigned short* GetData() const { return m_pData; }
    operator const unsigned short*() const { return m_pData; }

    int Compare(const unsigned short* text) const;
    int Compare(const char* gbk) const;

    CVString Mid(int start, int count) const;
    CVString Left(int n) const;
    CVString Right(int n) const;

    CVString& operator=(const CVString& other);
    CVString& operator=(const unsigned short* text);
    CVString& operator=(const char* gbk);
    CVString& operator+=(const CVString& other);
    CVString& operator+=(const unsigned short* text);
    CVString& operator+=(const char* gbk);

    void MakeUpper();
    void MakeLower();

    int Find(unsigned short unit, int start = 0) const;
    int Find(const unsigned short* text, int start = 0) const;
    int ReverseFind(unsigned short unit) const;
    int Replace(unsigned short oldUnit, unsigned short newUnit);
    int Replace(const unsigned short* oldText, const unsigned short* newText);

    // printf-style with a UTF-16 format; "%s" takes GBK byte texts. The result
    // is cut at 511 GBK bytes.
    void Format(const unsigned short* format, ...);

private:
    void assignUnits(const unsigned short* units, int n);
    // Each builds the new text in a buffer of its own, then frees the old.
    void appendUnits(const unsigned short* units, int n);
    void appendGbk(const char* gbk);
    // Frees the buffer and takes data (n units, terminated) in its place.
    void adopt(unsigned short* data, int n);

    unsigned short* m_pData = nullptr;
    int m_nLength = 0;
};

CVString operator+(const CVString& a, const CVString& b);
CVString operator+(const CVString& a, const char* b);
CVString operator+(const CVString& a, const unsigned short* b);
CVString operator+(const char* a, const CVString& b);

// UTF-16 text functions (zero-terminated unsigned 16-bit texts).
int WcsLen(const unsigned short* s);
unsigned short* WcsCpy(unsigned short* dst, const unsigned short* src);
unsigned short* WcsCat(unsigned short* dst, const unsigned short* src);
int WcsCmp(const unsigned short* a, const unsigned short* b);
int WcsNCmp(const unsigned short* a, const unsigned short* b, int n);
int WcsICmp(const unsigned short* a, const unsigned short* b);
unsigned short* WcsChr(const unsigned short* s, unsigned short unit);
unsigned short* WcsRChr(const unsigned short* s, unsigned short unit);
unsigned short* WcsStr(const unsigned short* s, const unsigned short* sub);
unsigned short* WcsUpr(unsigned short* s);
unsigned short* WcsLwr(unsigned short* s);
int WcsToInt(const unsigned short* s);
// Formats into dst (capacity units including the terminator) through a
// bounded 512-byte GBK work buffer; returns the units written.
int WcsFormatV(unsigned short* dst, const unsigned short* format, va_list args, int capacity = 512);
int WcsFormat(unsigned short* dst, int capacity, const unsigned short* format, ...);
// Lowers the ASCII capitals of a GBK text in place.
char* StrLwr(char* s);

// Code page 0: GBK, returns the bytes written. Other code pages: UTF-8,
// returns the bytes + 1 (0 when nothing was produced). count < 0: up to the
// terminator. No terminator is written; a null destination only counts.
int WideToMultiByte(unsigned codePage, const unsigned short* text, int count, char* dst);
// Code page 0: GBK, returns the units written (or counted). Other code pages:
// UTF-8, returns the bytes consumed. length is a byte count (< 0: up to the
// zero byte); a zero byte always ends the text. No terminator is written.
int MultiByteToWide(unsigned codePage, const char* text, int length, unsigned short* dst);

// The GBK <-> UTF-16 range tables. Table 1 maps GBK codes (lead * 256 + trail)
// to UTF-16, table 2 UTF-16 units to GBK (lead byte in the low 8 bits).
class CVCMMap {
public:
    struct Range {
        uint16_t first;
        uint16_t count;
        uint16_t* values;
    };
    struct Table {
        uint16_t magic;
        uint16_t version;
        uint16_t rangeCount;
        uint16_t reserved;
        Range* ranges;
    };

    CVCMMap() = default;
    virtual ~CVCMMap();
    CVCMMap(const CVCMMap&) = delete;
    CVCMMap& operator=(const CVCMMap&) = delete;

    // Loads both tables from the built-in data; 1 on success.
    int Init();
    // Loads one table (1 or 2) from stored bytes; 0 for malformed data.
    int LoadTable(int table, const unsigned char* data, int size);
    void FreeTable(int table);
    // Range index holding the code, or -1.
    int FindRange(unsigned code, int table) const;
    // The mapped value, or 0xFFFF when the code has none.
    unsigned Lookup(unsigned code, int table) const;
    const Table& GetTable(int table) const { return table == 1 ? m_table1 : m_table2; }
    // The flat code index of a table (65,536 values), or null.
    const uint16_t* Index(int table) const { return table == 1 ? m_index1 : m_index2; }

private:
    void buildIndex(int table);

    Table m_table1{};
    Table m_table2{};
    // Every code's value, built from the ranges at load: one indexed read per
    // character instead of a range search (same results as FindRange).
    uint16_t* m_index1 = nullptr;
    uint16_t* m_index2 = nullptr;
};

// Init of the global object's code-page map (the engine start-up's step).
int InitCodePages();

// Milliseconds of the monotonic clock seam, wrapping at 32 bits.
unsigned int GetTickCount();

// Application paths, written once at start-up. The getters copy the path into
// buf (at most capacity units with the terminator) and return its length.
void SetModulePath(const unsigned short* path);
void SetDataPath(const unsigned short* path);
void SetResPath(const unsigned short* path);
int GetModulePath(unsigned short* buf, int capacity = 512);
int GetDataPath(unsigned short* buf, int capacity = 512);
int GetResPath(unsigned short* buf, int capacity = 512);

}  // namespace mapengine
