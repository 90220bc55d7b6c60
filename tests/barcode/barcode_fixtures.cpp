/*
 * Builds the pictures and camera frames that the barcode tests feed to the reader. A fixture name
 * becomes a path, then an image, which can be centred on a white canvas and turned into an NV12
 * frame. Blank frames skip the reading and share only that last conversion.
 */
#include "tests/barcode/barcode_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace barcodetest {

std::string fixturePath(const std::string& name) {
    // Without the variable the path is relative to the working directory, so the tests must then
    // run from the source root.
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/barcode/fixtures/" + name;
}

std::shared_ptr<platform::Image> fixture(const std::string& name) {
    auto image = platform::Image::fromFile(fixturePath(name));
    EXPECT_TRUE(image) << "cannot read the fixture " << name;
    return image;
}

std::shared_ptr<platform::Image> onCanvas(const platform::Image& picture, int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 255);
    // Half the spare space goes on each side: a picture 200 wide on a 640 canvas starts at column
    // 220. A larger picture gets a negative offset and the bounds check below crops it.
    const int ox = (width - picture.pixelWidth()) / 2, oy = (height - picture.pixelHeight()) / 2;
    for (int y = 0; y < picture.pixelHeight(); ++y) {
        for (int x = 0; x < picture.pixelWidth(); ++x) {
            const int cx = ox + x, cy = oy + y;
            if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
            for (int k = 0; k < 4; ++k) {
                rgba[(static_cast<size_t>(cy) * width + cx) * 4 + k] =
                    picture.pixels()[(static_cast<size_t>(y) * picture.pixelWidth() + x) * 4 + k];
            }
        }
    }
    return platform::Image::fromPixels(width, height, std::move(rgba));
}

platform::SampleBuffer frameOf(const platform::Image& picture) {
    platform::SampleBuffer frame;
    frame.imageBuffer = platform::PixelBuffer::makeNV12(picture);
    return frame;
}

platform::SampleBuffer cameraFrame(const std::string& fixtureName) {
    auto code = fixture(fixtureName);
    return frameOf(*onCanvas(*code, 640, 480));
}

platform::SampleBuffer blankFrame(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 255);
    return frameOf(*platform::Image::fromPixels(width, height, std::move(rgba)));
}

}  // namespace barcodetest
