#pragma once
// Picture preparation before upload: turning a camera photo upright and
// limiting its size, and scaled, cropped copies. Every operation returns a
// new image and leaves its input unchanged; nothing for no input.

#include <memory>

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
};

// The image redrawn upright (orientation up); when both sides are 640 points
// or more, scaled so that the shorter side is 640.
std::shared_ptr<platform::Image> fixOrientation(const std::shared_ptr<const platform::Image>& image);
