#pragma once
// QR code pictures made by qrencode (fixtures/make_fixtures.sh) and camera
// frames made from them.

#include <memory>
#include <string>

#include "platform/media/capture.h"
#include "platform/ui/image.h"

namespace barcodetest {

inline constexpr const char* kLinkText = "http://shop.example/42";
inline constexpr const char* kOtherText = "second code";

std::string fixturePath(const std::string& name);
std::shared_ptr<platform::Image> fixture(const std::string& name);
// The picture in the middle of a white canvas of the given size.
std::shared_ptr<platform::Image> onCanvas(const platform::Image& picture, int width, int height);
// A "420v" camera frame of the picture on a 640 x 480 canvas (or as it is).
platform::SampleBuffer cameraFrame(const std::string& fixtureName);
platform::SampleBuffer frameOf(const platform::Image& picture);
// A frame of plain white: no symbol in it.
platform::SampleBuffer blankFrame(int width = 640, int height = 480);

}  // namespace barcodetest
