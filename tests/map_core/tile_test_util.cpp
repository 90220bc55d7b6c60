/*
 * Supplies tile tests with scratch folders, repeatable bytes, encoded pictures and file access
 * that can be stalled on purpose. To stall it, a test arms one access, starts the work on another
 * thread, waits until that access is held, checks what it needs and then releases it. One mutex
 * guards the state of this exchange, and one condition variable wakes both sides. The picture
 * encoders build their pixels from simple counters, so equal arguments give equal pixels.
 */
#include "tests/map_core/tile_test_util.h"

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>

#include <cstddef>

#include <jpeglib.h>

namespace mapengine::testing {

std::string Narrow(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
    return out;
}

TempFolder::TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "corvane-tiles-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so templ holds the real folder name only after
    // success. On failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

CVString TempFolder::File(const std::string& name) const {
    const std::string full = NativeFile(name);
    std::vector<unsigned short> units(full.begin(), full.end());
    // The constructor gets only a pointer, so the text needs its own terminating zero.
    units.push_back(0);
    return CVString(units.data());
}

void SlowTileFileIO::Arm(Access access, int skip) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    access_ = access;
    skip_ = skip;
    // Both flags are cleared so that an earlier round can't satisfy WaitEntered or let the newly
    // armed access straight through.
    entered_ = false;
    released_ = false;
}

bool SlowTileFileIO::WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_; });
}

void SlowTileFileIO::Release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void SlowTileFileIO::Pass(Access access) {
    std::unique_lock lock(mutex_);
    // The order of the tests matters: skip_ counts down only for accesses of the armed kind. With
    // a skip of 2, the first two see 2 and 1 and pass, and the third sees 0 and is held.
    if (!armed_ || access != access_ || skip_-- > 0) return;
    // Disarming before the wait lets later accesses through while this one is held, since the wait
    // gives up the mutex. If Release has already run, the wait ends at once.
    armed_ = false;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
}

long SlowTileFileIO::ReadAt(int fd, void* bytes, std::size_t n, long long offset) {
    Pass(Access::kRead);
    return CTileFileIO::ReadAt(fd, bytes, n, offset);
}

long SlowTileFileIO::WriteAt(int fd, const void* bytes, std::size_t n, long long offset) {
    Pass(Access::kWrite);
    return CTileFileIO::WriteAt(fd, bytes, n, offset);
}

bool ReturnsWhileBlocked(const std::function<void()>& call, const std::function<void()>& unblock) {
    // The async policy forces a real thread. A deferred call would never become ready and would
    // only run inside the final wait.
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    unblock();
    done.wait();
    return false;
}

std::vector<unsigned char> Payload(int seed, int length) {
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    // Unsigned arithmetic wraps on overflow, which keeps the sequence well defined. The length is
    // part of the starting value, so it affects the bytes as well as their number.
    unsigned v = static_cast<unsigned>(seed) * 2654435761u + static_cast<unsigned>(length);
    for (auto& b : bytes) {
        v = v * 1103515245u + 12345u;
        b = static_cast<unsigned char>(v >> 16);
    }
    return bytes;
}

std::vector<unsigned char> EncodePng(int width, int height, bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int channels = alpha ? 4 : 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    png_alloc_size_t size = 0;
    // With no memory given, this call only works out the size needed. The second call writes the
    // picture and updates size, to which the vector is then cut.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<unsigned char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::vector<unsigned char> EncodeJpeg(int width, int height, int colourSpace, bool writeJfif) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler must be in place before the compressor is created, because creation can
    // already report errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    const auto space = static_cast<J_COLOR_SPACE>(colourSpace);
    const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    // For YCbCr output the rows are supplied as RGB and the library converts them; the other
    // spaces are passed as they are.
    info.in_color_space = space == JCS_YCbCr ? JCS_RGB : space;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, space);
    // This has to follow the two calls above, as they set the JFIF flag themselves and would undo
    // the choice.
    info.write_JFIF_header = writeJfif ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * components);
    while (info.next_scanline < info.image_height) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i + info.next_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    // The library allocated this buffer with malloc and leaves it to the caller, so destroying the
    // compressor doesn't free it.
    free(buffer);
    return out;
}

// A file that can't be opened reads as an empty vector, the same as an empty file.
std::vector<unsigned char> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mapengine::testing
