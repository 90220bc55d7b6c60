#pragma once

// Temporary folders, tile payloads and images for the tile store tests.

#include <string>
#include <vector>

#include "map/engine/core/storage/grid_data.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {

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

// A payload whose bytes follow from its seed and length, so a read-back can
// be checked without keeping it.
std::vector<unsigned char> Payload(int seed, int length);

// Encoded images: PNG (RGB or RGBA) and JPEG in the given colour space
// (JCS_GRAYSCALE, JCS_RGB, JCS_YCbCr, JCS_CMYK as their enum values).
std::vector<unsigned char> EncodePng(int width, int height, bool alpha);
std::vector<unsigned char> EncodeJpeg(int width, int height, int colourSpace, bool writeJfif = true);

std::vector<unsigned char> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace mapengine::testing
