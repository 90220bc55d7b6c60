#include "platform/ui/image.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <jpeglib.h>
#include "platform/foundation/bundle.h"
#include "platform/foundation/no_destructor.h"
#include <png.h>

namespace platform {

namespace {

constexpr size_t kMaxPixels = kMaxImagePixels;  // refuse absurd headers instead of allocating

// The size that covers the box, aspect kept, never above the source.
void coveringSize(size_t w, size_t h, int boxW, int boxH, size_t& outW, size_t& outH) {
    outW = w;
    outH = h;
    if (boxW <= 0 || boxH <= 0 || w == 0 || h == 0) return;
    const double s = std::max(static_cast<double>(boxW) / w, static_cast<double>(boxH) / h);
    if (s >= 1) return;
    outW = std::clamp<size_t>(static_cast<size_t>(std::ceil(w * s - 1e-9)), 1, w);
    outH = std::clamp<size_t>(static_cast<size_t>(std::ceil(h * s - 1e-9)), 1, h);
}

// Reduces a picture row by row as it is decoded: each output pixel is the
// average of the source pixels that fall on it, weighted by their alpha so
// transparent pixels lend no colour. Rows must come in order, top to bottom.
class RowReducer {
public:
    RowReducer(size_t srcW, size_t srcH, size_t dstW, size_t dstH, std::vector<uint8_t>& out)
        : srcW_(srcW), srcH_(srcH), dstW_(dstW), dstH_(dstH), out_(out), columns_(srcW), sums_(dstW * 5, 0) {
        out_.assign(dstW * dstH * 4, 0);
        for (size_t x = 0; x < srcW; ++x) columns_[x] = x * dstW / srcW;
    }
    // `components` is 3 (RGB, opaque) or 4 (RGBA).
    void addRow(const uint8_t* px, int components) {
        const size_t dy = srcY_ * dstH_ / srcH_;
        if (dy != rowY_) flush();
        rowY_ = dy;
        for (size_t x = 0; x < srcW_; ++x, px += components) {
            const uint64_t a = components == 4 ? px[3] : 255;
            uint64_t* s = &sums_[columns_[x] * 5];
            s[0] += px[0] * a;
            s[1] += px[1] * a;
            s[2] += px[2] * a;
            s[3] += a;
            s[4] += 1;
        }
        ++srcY_;
        if (srcY_ == srcH_) flush();
    }

private:
    void flush() {
        uint8_t* o = out_.data() + rowY_ * dstW_ * 4;
        for (size_t x = 0; x < dstW_; ++x, o += 4) {
            uint64_t* s = &sums_[x * 5];
            if (s[4] == 0) continue;
            if (s[3] > 0)
                for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((s[c] + s[3] / 2) / s[3]);
            o[3] = static_cast<uint8_t>((s[3] + s[4] / 2) / s[4]);
            std::fill(s, s + 5, 0);
        }
    }

    const size_t srcW_, srcH_, dstW_, dstH_;
    std::vector<uint8_t>& out_;
    std::vector<size_t> columns_;
    std::vector<uint64_t> sums_;
    size_t srcY_ = 0, rowY_ = 0;
};

// Decodes that need much working memory take turns, so several at once on
// the loading threads stay within kDecodeMemoryBudget together. One alone is
// always let through (its own caps bound it). Small decodes never wait.
class DecodeMemoryGate {
public:
    static constexpr size_t kFreeBelow = 8u << 20;

    static DecodeMemoryGate& shared() {
        // Never destroyed: the picture pool's threads may decode while the process exits.
        static NoDestructor<DecodeMemoryGate> gate;
        return *gate;
    }
    void acquire(size_t bytes) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return inUse_ == 0 || inUse_ + bytes <= kDecodeMemoryBudget; });
        inUse_ += bytes;
    }
    void release(size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            inUse_ -= bytes;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    size_t inUse_ = 0;  // guarded by mutex_
};

// A decode's share of the gate, given back when the decode ends however it ends.
class GateTicket {
public:
    GateTicket() = default;
    GateTicket(const GateTicket&) = delete;
    GateTicket& operator=(const GateTicket&) = delete;
    ~GateTicket() {
        if (bytes_) DecodeMemoryGate::shared().release(bytes_);
    }
    void take(size_t bytes) {
        if (bytes_ || bytes < DecodeMemoryGate::kFreeBelow) return;
        DecodeMemoryGate::shared().acquire(bytes);
        bytes_ = bytes;
    }

private:
    size_t bytes_ = 0;
};

bool isPNG(const std::vector<uint8_t>& b) { return b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0; }
bool isJPEG(const std::vector<uint8_t>& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

// Ancillary chunks may not make libpng hold more than this for one chunk,
// nor keep more than kMaxPngChunks of them.
constexpr png_alloc_size_t kMaxPngChunkBytes = 4u << 20;
constexpr png_uint_32 kMaxPngChunks = 256;
constexpr png_uint_32 kMaxPngSide = 1u << 16;
const png_byte kSkippedPngChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf";
constexpr int kSkippedPngChunkCount = 6;

// libpng's error path: back to decodePNG, whose state owns everything.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(png_get_io_ptr(png));
    if (n > src->first->size() - src->second) png_error(png, "read past the end of the data");
    std::memcpy(out, src->first->data() + src->second, n);
    src->second += n;
}

// Everything of a PNG decode that has a destructor: libpng's errors long-jump
// out of the frame that reads, which would skip the destructors of its locals.
struct PngState {
    GateTicket ticket;  // first, so it is given back after the buffers are
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> full;  // a row, or the whole picture before it is reduced
    std::optional<RowReducer> reducer;
    ~PngState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Everything with a destructor lives in `st` and `out`, outside this frame,
// so the long jump of an error only returns false.
bool decodePNGInner(PngState& st, std::pair<const std::vector<uint8_t>*, size_t>& src, int boxW, int boxH, int& w,
                    int& h, std::vector<uint8_t>& out) {
    if (setjmp(png_jmpbuf(st.png))) return false;
    png_set_read_fn(st.png, &src, pngRead);
    png_set_user_limits(st.png, kMaxPngSide, kMaxPngSide);
    png_set_chunk_malloc_max(st.png, kMaxPngChunkBytes);
    png_set_chunk_cache_max(st.png, kMaxPngChunks);
    // Nothing here shows text or colour profiles: those chunks are skipped
    // unread, since libpng would take whatever memory a text chunk declares.
    png_set_keep_unknown_chunks(st.png, PNG_HANDLE_CHUNK_NEVER, kSkippedPngChunks, kSkippedPngChunkCount);
    png_read_info(st.png, st.info);
    const png_uint_32 width = png_get_image_width(st.png, st.info);
    const png_uint_32 height = png_get_image_height(st.png, st.info);
    if (width == 0 || height == 0 || static_cast<size_t>(width) * height > kMaxPixels) return false;
    // Any PNG to 8-bit RGBA in sRGB, as the photo and icon paths expect.
    png_set_alpha_mode(st.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_expand(st.png);
    png_set_scale_16(st.png);
    png_set_gray_to_rgb(st.png);
    png_set_add_alpha(st.png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(st.png);
    png_read_update_info(st.png, st.info);
    if (png_get_rowbytes(st.png, st.info) != static_cast<size_t>(width) * 4) return false;
    size_t dw = 0, dh = 0;
    coveringSize(width, height, boxW, boxH, dw, dh);
    const size_t fullBytes = static_cast<size_t>(width) * height * 4;
    if (dw == width && dh == height) {
        st.ticket.take(fullBytes);
        out.assign(fullBytes, 0);
        st.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) st.rows[y] = out.data() + static_cast<size_t>(y) * width * 4;
        png_read_image(st.png, st.rows.data());
    } else if (passes > 1) {
        // Interlaced rows are only whole after the last pass.
        st.ticket.take(fullBytes);
        st.full.assign(fullBytes, 0);
        st.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) st.rows[y] = st.full.data() + static_cast<size_t>(y) * width * 4;
        png_read_image(st.png, st.rows.data());
        st.reducer.emplace(width, height, dw, dh, out);
        for (png_uint_32 y = 0; y < height; ++y) st.reducer->addRow(st.rows[y], 4);
    } else {
        st.full.assign(static_cast<size_t>(width) * 4, 0);
        // In the state, not here: png_read_row long-jumps out on a cut file.
        st.reducer.emplace(width, height, dw, dh, out);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(st.png, st.full.data(), nullptr);
            st.reducer->addRow(st.full.data(), 4);
        }
    }
    png_read_end(st.png, nullptr);
    w = static_cast<int>(dw);
    h = static_cast<int>(dh);
    return true;
}

bool decodePNG(const std::vector<uint8_t>& bytes, int boxW, int boxH, int& w, int& h, std::vector<uint8_t>& out) {
    PngState st;
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!st.png) return false;
    st.info = png_create_info_struct(st.png);
    if (!st.info) return false;
    std::pair<const std::vector<uint8_t>*, size_t> src{&bytes, 0};
    return decodePNGInner(st, src, boxW, boxH, w, h, out);
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

// libjpeg's own working memory (a progressive file keeps every coefficient of
// the image) and the number of scans it will go through are capped too: a
// small file may otherwise ask for gigabytes or minutes. Each scan goes over
// every block of its components, even a scan without data, so the work is
// bounded by the blocks of all scans together, counted as each scan starts.
constexpr long kMaxJpegWorkBytes = 512l << 20;
constexpr int kMaxJpegScans = 1000;

struct JpegProgress {
    jpeg_progress_mgr mgr{};
    int scan = 0;
    uint64_t blocks = 0;
};

void jpegCountScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* p = reinterpret_cast<JpegProgress*>(cinfo->progress);
    if (d->input_scan_number == p->scan) return;
    p->scan = d->input_scan_number;
    if (p->scan > kMaxJpegScans) cinfo->err->error_exit(cinfo);
    for (int i = 0; i < d->comps_in_scan; ++i)
        p->blocks +=
            static_cast<uint64_t>(d->cur_comp_info[i]->width_in_blocks) * d->cur_comp_info[i]->height_in_blocks;
    if (p->blocks > kMaxJpegScanBlocks) cinfo->err->error_exit(cinfo);
}

uint16_t rd16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t* p, bool le) {
    return le ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
              : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// The orientation tag of an EXIF block ("Exif\0\0" + TIFF), Up when absent.
ImageOrientation exifOrientation(const uint8_t* d, size_t n) {
    if (n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) return ImageOrientation::Up;
    const uint8_t* t = d + 6;
    size_t tn = n - 6;
    bool le = t[0] == 'I' && t[1] == 'I';
    if (!le && !(t[0] == 'M' && t[1] == 'M')) return ImageOrientation::Up;
    uint32_t ifd = rd32(t + 4, le);
    if (ifd > tn || tn - ifd < 2) return ImageOrientation::Up;
    uint16_t count = rd16(t + ifd, le);
    for (uint32_t i = 0; i < count; ++i) {
        size_t e = ifd + 2 + size_t(i) * 12;
        if (e + 12 > tn) break;
        if (rd16(t + e, le) != 0x0112) continue;
        switch (rd16(t + e + 8, le)) {
            case 2: return ImageOrientation::UpMirrored;
            case 3: return ImageOrientation::Down;
            case 4: return ImageOrientation::DownMirrored;
            case 5: return ImageOrientation::LeftMirrored;
            case 6: return ImageOrientation::Right;
            case 7: return ImageOrientation::RightMirrored;
            case 8: return ImageOrientation::Left;
            default: return ImageOrientation::Up;
        }
    }
    return ImageOrientation::Up;
}

// Everything with a destructor lives here, outside the frame that sets the
// long jump of libjpeg's errors.
struct JpegState {
    GateTicket ticket;  // first, so it is given back after the buffers are
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    JpegProgress progress;
    bool created = false;
    std::vector<uint8_t> row;
    std::optional<RowReducer> reducer;  // here, not in the frame: jpeg_read_scanlines long-jumps on a cut file
    ~JpegState() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

bool isQuarterTurn(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

bool decodeJPEGInner(JpegState& st, const std::vector<uint8_t>& bytes, int boxW, int boxH, int& w, int& h,
                     std::vector<uint8_t>& out, ImageOrientation& orientation) {
    jpeg_decompress_struct& cinfo = st.cinfo;
    if (setjmp(st.err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    st.created = true;
    cinfo.mem->max_memory_to_use = kMaxJpegWorkBytes;
    st.progress.mgr.progress_monitor = jpegCountScans;
    cinfo.progress = &st.progress.mgr;
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    // The declared size is refused before libjpeg sets up anything for it.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width == 0 || cinfo.image_height == 0 ||
        static_cast<size_t>(cinfo.image_width) * cinfo.image_height > kMaxPixels)
        return false;
    orientation = ImageOrientation::Up;
    for (auto* m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) orientation = exifOrientation(m->data, m->data_length);
    // A picture stored turned a quarter covers the box turned too (the
    // arguments stay as they came: nothing changes after the setjmp above).
    const bool turned = isQuarterTurn(orientation);
    cinfo.out_color_space = JCS_RGB;
    size_t dw = 0, dh = 0;
    coveringSize(cinfo.image_width, cinfo.image_height, turned ? boxH : boxW, turned ? boxW : boxH, dw, dh);
    // libjpeg scales by n/8 while it decodes: the smallest n still covering the box.
    if (dw < cinfo.image_width || dh < cinfo.image_height) {
        cinfo.scale_denom = 8;
        for (unsigned n = 1; n <= 8; ++n) {
            cinfo.scale_num = n;
            jpeg_calc_output_dimensions(&cinfo);
            if (cinfo.output_width >= dw && cinfo.output_height >= dh) break;
        }
    }
    // A file of several scans keeps every coefficient of the picture until its last scan.
    size_t work = 0;
    if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components)
        for (int i = 0; i < cinfo.num_components; ++i)
            work += static_cast<size_t>(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks *
                    DCTSIZE2 * sizeof(JCOEF);
    work += dw * dh * 4;
    st.ticket.take(work);
    jpeg_start_decompress(&cinfo);
    const size_t pw = cinfo.output_width, ph = cinfo.output_height;
    if (pw == 0 || ph == 0 || pw * ph > kMaxPixels || cinfo.output_components != 3) return false;
    dw = std::min(dw, pw);
    dh = std::min(dh, ph);
    st.row.assign(pw * 3, 0);
    JSAMPROW rp = st.row.data();
    if (dw == pw && dh == ph) {
        out.assign(pw * ph * 4, 255);
        while (cinfo.output_scanline < cinfo.output_height) {
            size_t y = cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &rp, 1);
            uint8_t* o = &out[y * pw * 4];
            for (size_t x = 0; x < pw; ++x) std::memcpy(o + x * 4, &st.row[x * 3], 3);
        }
    } else {
        st.reducer.emplace(pw, ph, dw, dh, out);
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, &rp, 1);
            st.reducer->addRow(st.row.data(), 3);
        }
    }
    jpeg_finish_decompress(&cinfo);
    w = static_cast<int>(dw);
    h = static_cast<int>(dh);
    return true;
}

bool decodeJPEG(const std::vector<uint8_t>& bytes, int boxW, int boxH, int& w, int& h, std::vector<uint8_t>& out,
                ImageOrientation& orientation) {
    JpegState st;
    st.cinfo.err = jpeg_std_error(&st.err.mgr);
    st.err.mgr.error_exit = jpegErrorExit;
    st.err.mgr.emit_message = jpegSilence;
    return decodeJPEGInner(st, bytes, boxW, boxH, w, h, out, orientation);
}

std::mutex gNamedMutex;
// Never destroyed: named pictures are read from any thread.
NoDestructor<std::map<std::string, std::shared_ptr<Image>>> gNamedStore;
std::map<std::string, std::shared_ptr<Image>>& gNamed = *gNamedStore;

}  // namespace

std::shared_ptr<Image> Image::fromData(const std::vector<uint8_t>& bytes, double scale) {
    return decode(bytes, 0, 0, scale);
}

std::shared_ptr<Image> Image::fromDataCovering(const std::vector<uint8_t>& bytes, int boxWidth, int boxHeight,
                                               double scale) {
    return decode(bytes, boxWidth, boxHeight, scale);
}

std::shared_ptr<Image> Image::decode(const std::vector<uint8_t>& bytes, int boxW, int boxH, double scale) {
    auto img = std::make_shared<Image>();
    bool ok = false;
    if (isPNG(bytes))
        ok = decodePNG(bytes, boxW, boxH, img->width_, img->height_, img->rgba_);
    else if (isJPEG(bytes))
        ok = decodeJPEG(bytes, boxW, boxH, img->width_, img->height_, img->rgba_, img->orientation_);
    if (!ok) return nullptr;
    img->scale_ = scale > 0 ? scale : 1;
    return img;
}

std::shared_ptr<Image> Image::fromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    std::string stem =
        path.substr(0, dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot);
    double scale = stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0 ? 2 : 1;
    return fromData(bytes, scale);
}

void Image::clearNamedCache() {
    std::lock_guard<std::mutex> lock(gNamedMutex);
    gNamed.clear();
}

std::shared_ptr<Image> Image::fromPixels(int width, int height, std::vector<uint8_t> rgba, double scale,
                                         ImageOrientation o) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return nullptr;
    auto img = std::make_shared<Image>();
    img->width_ = width;
    img->height_ = height;
    img->rgba_ = std::move(rgba);
    img->scale_ = scale > 0 ? scale : 1;
    img->orientation_ = o;
    return img;
}

std::shared_ptr<Image> Image::withOrientation(const std::shared_ptr<const Image>& src, ImageOrientation o) {
    if (!src) return nullptr;
    auto img = std::make_shared<Image>(*src);
    img->orientation_ = o;
    return img;
}

uint8_t* Image::pixelsToRedraw(const std::shared_ptr<const Image>& img, int width, int height, double scale) {
    if (!img || img.use_count() != 1 || img->width_ != width || img->height_ != height || img->scale_ != scale ||
        img->orientation_ != ImageOrientation::Up || !img->name_.empty())
        return nullptr;
    // Every image is made as a mutable object; const only keeps its sharers from writing.
    return const_cast<Image&>(*img).rgba_.data();
}

Size Image::size() const {
    double w = width_ / scale_, h = height_ / scale_;
    switch (orientation_) {
        case ImageOrientation::Left:
        case ImageOrientation::Right:
        case ImageOrientation::LeftMirrored:
        case ImageOrientation::RightMirrored: return {h, w};
        default: return {w, h};
    }
}

std::shared_ptr<Image> Image::stretchable(int leftCapWidth, int topCapHeight) const {
    auto img = std::make_shared<Image>(*this);
    img->caps_ = {static_cast<double>(topCapHeight), static_cast<double>(leftCapWidth),
                  topCapHeight > 0 ? size().height - topCapHeight - 1 : 0,
                  leftCapWidth > 0 ? size().width - leftCapWidth - 1 : 0};
    return img;
}

std::shared_ptr<Image> Image::resizable(const EdgeInsets& caps) const {
    auto img = std::make_shared<Image>(*this);
    img->caps_ = caps;
    return img;
}

std::optional<std::vector<uint8_t>> imagePNGRepresentation(const Image& image) {
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0) return std::nullopt;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(image.pixelWidth());
    img.height = static_cast<png_uint_32>(image.pixelHeight());
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(img, size, 0, image.pixels().data(), 0, nullptr)) return std::nullopt;
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.pixels().data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<std::vector<uint8_t>> imageJPEGRepresentation(const Image& image, double quality) {
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0) return std::nullopt;
    jpeg_compress_struct cinfo;
    JpegError err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row(static_cast<size_t>(image.pixelWidth()) * 3);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilence;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.pixelWidth());
    cinfo.image_height = static_cast<JDIMENSION>(image.pixelHeight());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    jpeg_set_quality(&cinfo, std::max(1, q), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const auto& px = image.pixels();
    const size_t w = static_cast<size_t>(image.pixelWidth());
    while (cinfo.next_scanline < cinfo.image_height) {
        size_t y = cinfo.next_scanline;
        for (size_t x = 0; x < w; ++x) std::memcpy(&row[x * 3], &px[(y * w + x) * 4], 3);
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace platform

namespace platform {

std::shared_ptr<Image> Image::named(const std::string& name) {
    if (name.empty()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(gNamedMutex);
        auto it = gNamed.find(name);
        if (it != gNamed.end()) return it->second;
    }
    // The bundle refuses names that would lead out of its folder.
    std::string path = Bundle::main().pathForResource(name, "");
    if (path.empty() && name.find('.') == std::string::npos) path = Bundle::main().pathForResource(name, "png");
    if (path.empty()) return nullptr;
    auto img = fromFile(path);
    if (!img) return nullptr;
    img->name_ = name;
    std::lock_guard<std::mutex> lock(gNamedMutex);
    gNamed[name] = img;
    return img;
}

}  // namespace platform
