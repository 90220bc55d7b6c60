#pragma once
// Picture preparation before upload: turning a camera photo upright and
// limiting its size, and scaled, cropped copies. Every operation returns a
// new image and leaves its input unchanged; nothing for no input.

#include <array>
#include <memory>
#include <string>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

class ImageUtil {
public:
    // Fills W x H with the image scaled by the larger of W/w and H/h, centred,
    // so the aspect ratio stays and the overflow is cropped evenly.
    static std::shared_ptr<platform::Image> imageCenterInSize(const std::shared_ptr<const platform::Image>& image,
                                                              platform::Size size);
    // Fits the image inside the box without enlarging it, centred, with
    // transparent margins.
    static std::shared_ptr<platform::Image> imageFitInSize(const std::shared_ptr<const platform::Image>& image,
                                                           platform::Size box);

    // Picture filters, each over the stored bitmap (8-bit RGBA).
    // A 4 x 5 colour matrix, rows for R', G', B', A', applied to every pixel
    // (results truncated and clamped to 0..255).
    static std::shared_ptr<platform::Image> processImage(const std::shared_ptr<const platform::Image>& image,
                                                         const std::array<double, 20>& matrix);
    // A dot effect over 8 x 8 blocks (the picture is cut to multiples of 8).
    static std::shared_ptr<platform::Image> bopo(const std::shared_ptr<const platform::Image>& image);
    // Every second row, from the first, brightened twofold.
    static std::shared_ptr<platform::Image> scanLine(const std::shared_ptr<const platform::Image>& image);
    static std::shared_ptr<platform::Image> fisheye(const std::shared_ptr<const platform::Image>& image);
    // A 640 x 640 picture with the image in the centred square of side `side`.
    static std::shared_ptr<platform::Image> getMaskImage(const std::shared_ptr<const platform::Image>& image,
                                                         double side);
    // The image seen through the mask: dark mask pixels keep it, light ones clear it.
    static std::shared_ptr<platform::Image> maskImage(const std::shared_ptr<const platform::Image>& image,
                                                      const std::shared_ptr<const platform::Image>& mask);
    // The image with the named bundle picture drawn over the whole of it.
    static std::shared_ptr<platform::Image> setMark(const std::shared_ptr<const platform::Image>& image,
                                                    const std::string& markName);
};

// The image redrawn upright (orientation up); when both sides are 640 points
// or more, scaled so that the shorter side is 640.
std::shared_ptr<platform::Image> fixOrientation(const std::shared_ptr<const platform::Image>& image);
