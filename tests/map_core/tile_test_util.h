#pragma once

// Temporary folders, tile payloads and images for the tile store tests.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "map/engine/core/storage/grid_data.h"
#include "map/engine/core/storage/tile_file_io.h"
#include "map/engine/runtime/vfile.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {

// The engine's text as bytes, each character cut to its low byte (the tests'
// names and versions are ASCII).
std::string Narrow(const CVString& s);

// A fresh folder removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    CVString File(const std::string& name) const;
    std::string NativeFile(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The process's screen metrics as one test needs them, back as they were at
// its end: the engine chooses by density (tile kinds, the offline lists'
// sizes), and whatever engine ran last left its own screen's.
class ScopedScreenMetrics {
public:
    ScopedScreenMetrics(int width, int height, int dpiX, int dpiY) {
        GetScreenInfo(&saved_);
        SetScreenMetrics(width, height, dpiX, dpiY);
    }
    ~ScopedScreenMetrics() { SetScreenMetrics(saved_.width, saved_.height, saved_.dpiX, saved_.dpiY); }
    ScopedScreenMetrics(const ScopedScreenMetrics&) = delete;
    ScopedScreenMetrics& operator=(const ScopedScreenMetrics&) = delete;

private:
    tagScreenInfo saved_{};
};

// A payload whose bytes follow from its seed and length, so a read-back can
// be checked without keeping it.
std::vector<unsigned char> Payload(int seed, int length);

// Encoded images: PNG (RGB or RGBA) and JPEG in the given colour space
// (JCS_GRAYSCALE, JCS_RGB, JCS_YCbCr, JCS_CMYK as their enum values).
std::vector<unsigned char> EncodePng(int width, int height, bool alpha);
std::vector<unsigned char> EncodeJpeg(int width, int height, int colourSpace, bool writeJfif = true);

// A slow disk for the tile caches: once armed, the positioned read (or
// write) after the next `skip` ones waits until Release; later ones pass.
class SlowTileFileIO : public CTileFileIO {
public:
    enum class Access { kRead, kWrite };
    void Arm(Access access, int skip = 0);
    // True once the armed access waits (within a generous bound).
    bool WaitEntered();
    void Release();
    long ReadAt(int fd, void* bytes, std::size_t n, long long offset) override;
    long WriteAt(int fd, const void* bytes, std::size_t n, long long offset) override;

private:
    void Pass(Access access);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    Access access_ = Access::kRead;
    int skip_ = 0;
    bool entered_ = false;
    bool released_ = false;
};

// Runs `call` on another thread and tells whether it returned within a
// generous bound; on a miss `unblock` runs so the test can end.
bool ReturnsWhileBlocked(const std::function<void()>& call, const std::function<void()>& unblock);

std::vector<unsigned char> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace mapengine::testing
