/*
 * Decodes the first image in a GIF into RGBA pixels. The block loop reads transparency from
 * extensions until an image descriptor comes, then its LZW data is unpacked into colour indices
 * and painted through the colour table onto a transparent canvas. One Reader holds the position
 * for all steps, and CodeReader advances it by reference. Malformed headers give nullptr, while
 * compressed data that ends early leaves the remaining pixels transparent.
 */
#include "platform/ui/gif_image.h"

#include <array>
#include <string>
#include <vector>

namespace platform {

namespace {

// Reads are unchecked, so callers ask has() first. The position must not pass the end, or the
// subtraction in has() would wrap around.
struct Reader {
    std::string_view b;
    size_t at = 0;
    bool has(size_t n) const { return b.size() - at >= n; }
    uint8_t u8() { return (uint8_t)b[at++]; }
    int le16() {
        // The low byte comes first: 0x2C 0x01 reads as 300.
        int v = (uint8_t)b[at] | (uint8_t)b[at + 1] << 8;
        at += 2;
        return v;
    }
};

// Codes are packed least significant bit first into the image's sub-blocks,
// which are read one after the other.
class CodeReader {
public:
    explicit CodeReader(Reader& r) : r_(r) {}
    // -1 when the sub-blocks end.
    int next(int bits) {
        // Codes are at most 12 bits wide, so the accumulator holds no more than 11 + 8 = 19 bits.
        while (have_ < bits) {
            if (left_ == 0) {
                if (done_ || !r_.has(1)) return -1;
                left_ = r_.u8();
                if (left_ == 0) {
                    done_ = true;
                    return -1;
                }
                // A sub-block that claims more bytes than remain ends the stream, and none of its
                // bytes are used.
                if (!r_.has(left_)) {
                    done_ = true;
                    return -1;
                }
            }
            acc_ |= (uint32_t)r_.u8() << have_;
            have_ += 8;
            --left_;
        }
        // The low bits are the next code and the rest wait: with 3-bit codes, byte 0x44 gives 4,
        // then 0, and leaves two bits over.
        int code = (int)(acc_ & ((1u << bits) - 1));
        acc_ >>= bits;
        have_ -= bits;
        return code;
    }
    // Skips what is left of the sub-blocks, up to the empty one.
    void finish() {
        if (done_) return;
        r_.at += std::min<size_t>(left_, r_.b.size() - r_.at);
        left_ = 0;
        while (r_.has(1)) {
            size_t len = r_.u8();
            if (len == 0 || !r_.has(len)) break;
            r_.at += len;
        }
        done_ = true;
    }

private:
    Reader& r_;
    uint32_t acc_ = 0;
    int have_ = 0;
    size_t left_ = 0;
    bool done_ = false;
};

// Decodes up to `count` colour indices; fewer when the data ends early.
std::vector<uint8_t> decodeLZW(Reader& r, int minCodeSize, size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    CodeReader codes(r);
    // Codes below clear are plain colours. With a minimum size of 2, clear is 4, end is 5, the
    // first table entry is 6 and codes start 3 bits wide.
    const int clear = 1 << minCodeSize, end = clear + 1;
    // An entry stands for the colours of its prefix code followed by its suffix, so long runs are
    // stored as chains.
    std::array<uint16_t, 4096> prefix{};
    std::array<uint8_t, 4096> suffix{};
    std::array<uint8_t, 4097> stack{};
    for (int i = 0; i < clear; ++i) suffix[i] = (uint8_t)i;
    int size = minCodeSize + 1, next = end + 1, old = -1;
    uint8_t first = 0;
    while (out.size() < count) {
        int code = codes.next(size);
        if (code < 0 || code == end) break;
        if (code == clear) {
            size = minCodeSize + 1;
            next = end + 1;
            old = -1;
            continue;
        }
        if (old < 0) {
            if (code >= clear) break;  // the first code after a clear must be a colour
            out.push_back((uint8_t)code);
            old = first = (uint8_t)code;
            continue;
        }
        const int in = code;
        size_t depth = 0;
        // A code equal to next names the entry this very step will add: the previous string plus
        // its own first colour. That colour is pushed first because the stack is emptied in
        // reverse.
        if (code >= next) {
            if (code > next) break;  // not a code the table can know yet
            stack[depth++] = first;
            code = old;
        }
        // Follows the chain from last colour to first. It ends because an entry's prefix is always
        // a lower code than the entry.
        while (code > end) {
            stack[depth++] = suffix[code];
            code = prefix[code];
        }
        if (code >= clear) break;  // a chain that leads to clear or end
        first = (uint8_t)code;
        stack[depth++] = first;
        while (depth > 0 && out.size() < count) out.push_back(stack[--depth]);
        // A full table stays as it is until a clear code, and decoding goes on with the entries it
        // has.
        if (next < 4096) {
            prefix[next] = (uint16_t)old;
            suffix[next] = first;
            ++next;
            // Codes widen as soon as the next entry needs another bit: adding entry 7 makes next
            // 8, so reading moves from 3 to 4 bits.
            if (next == (1 << size) && size < 12) ++size;
        }
        old = in;
    }
    // Also runs after an early break, to move the shared reader past the image data.
    codes.finish();
    return out;
}

}  // namespace

std::shared_ptr<Image> imageFromGIF(std::string_view bytes, double scale) {
    Reader r{bytes};
    // The 13 bytes cover the signature and screen descriptor, so the reads up to the colour table
    // need no further checks. The version digits are not examined.
    if (!r.has(13) || bytes.substr(0, 3) != "GIF") return nullptr;
    r.at = 6;
    const int width = r.le16(), height = r.le16();
    const uint8_t flags = r.u8();
    r.at += 2;  // background colour, aspect
    std::vector<uint8_t> globalTable;
    if (flags & 0x80) {
        // The low three flag bits give the table size: 7 means 2 << 7 = 256 colours, or 768 bytes.
        size_t n = 3 * ((size_t)2 << (flags & 7));
        if (!r.has(n)) return nullptr;
        globalTable.assign(bytes.begin() + (long)r.at, bytes.begin() + (long)(r.at + n));
        r.at += n;
    }
    // -1 equals no colour index, so nothing is transparent until a control extension says so.
    int transparent = -1;
    while (r.has(1)) {
        const uint8_t block = r.u8();
        if (block == ';') break;
        if (block == '!') {
            if (!r.has(1)) break;
            const uint8_t label = r.u8();
            bool firstBlock = true;
            while (r.has(1)) {
                size_t len = r.u8();
                if (len == 0 || !r.has(len)) break;
                if (label == 0xF9 && firstBlock && len >= 4)
                    transparent = (bytes[r.at] & 1) ? (uint8_t)bytes[r.at + 3] : -1;
                firstBlock = false;
                r.at += len;
            }
            continue;
        }
        // An unknown block byte is stepped over, and the scan tries the next one.
        if (block != ',') continue;
        if (!r.has(9)) return nullptr;
        const int left = r.le16(), top = r.le16(), w = r.le16(), h = r.le16();
        const uint8_t dflags = r.u8();
        // A local table replaces the global one entirely for this image.
        std::vector<uint8_t> table = globalTable;
        if (dflags & 0x80) {
            size_t n = 3 * ((size_t)2 << (dflags & 7));
            if (!r.has(n)) return nullptr;
            table.assign(bytes.begin() + (long)r.at, bytes.begin() + (long)(r.at + n));
            r.at += n;
        }
        // The screen holds the image; a screen of no size takes the image's.
        const int sw = width > 0 ? width : left + w, sh = height > 0 ? height : top + h;
        // Bounds both the screen and the image before any pixel memory is allocated.
        if (sw <= 0 || sh <= 0 || sw > kMaxGifSide || sh > kMaxGifSide || w > kMaxGifSide || h > kMaxGifSide)
            return nullptr;
        if (!r.has(1)) return nullptr;
        const int minCodeSize = r.u8();
        if (minCodeSize < 1 || minCodeSize > 11) return nullptr;
        std::vector<uint8_t> indices = decodeLZW(r, minCodeSize, (size_t)w * (size_t)h);
        // Starts fully transparent, so pixels not painted below stay that way.
        std::vector<uint8_t> rgba((size_t)sw * (size_t)sh * 4, 0);
        const bool interlaced = dflags & 0x40;
        // Interlaced rows come in four passes: every 8th from 0, every 8th
        // from 4, every 4th from 2, every 2nd from 1.
        std::vector<int> rows;
        // Maps each stored row to its place in the image: ten interlaced rows arrive as 0, 8, 4,
        // 2, 6, 1, 3, 5, 7, 9.
        rows.reserve((size_t)h);
        if (interlaced) {
            for (int y = 0; y < h; y += 8) rows.push_back(y);
            for (int y = 4; y < h; y += 8) rows.push_back(y);
            for (int y = 2; y < h; y += 4) rows.push_back(y);
            for (int y = 1; y < h; y += 2) rows.push_back(y);
        } else {
            for (int y = 0; y < h; ++y) rows.push_back(y);
        }
        const size_t colours = table.size() / 3;
        // An image of zero width has no indices, so the divisions by w are not reached.
        for (size_t i = 0; i < indices.size(); ++i) {
            const int x = left + (int)(i % (size_t)w), y = top + rows[i / (size_t)w];
            const uint8_t c = indices[i];
            // Drops pixels beyond the screen, transparent ones and indices outside the table. With
            // no table at all, colours is 0 and nothing is painted.
            if (x >= sw || y >= sh || c == transparent || c >= colours) continue;
            uint8_t* p = &rgba[((size_t)y * (size_t)sw + (size_t)x) * 4];
            p[0] = table[3 * c];
            p[1] = table[3 * c + 1];
            p[2] = table[3 * c + 2];
            p[3] = 255;
        }
        return Image::fromPixels(sw, sh, std::move(rgba), scale);
    }
    // Reached when the data ends or the trailer comes before an image.
    return nullptr;
}

}  // namespace platform
