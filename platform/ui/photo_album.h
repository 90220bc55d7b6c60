#pragma once
// The device's photo album, as far as the application writes to it: a saved
// picture becomes a PNG file in the album folder ($CORVANE_PHOTO_ALBUM, else
// "<home>/Media/PhotoAlbum"). A failure switch makes every save fail, as a
// full or refused album does. The completion runs on the main run loop after
// the save, with an error text or nothing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/image.h"

namespace platform {

class PhotoAlbum {
public:
    using Completion = std::function<void(const std::optional<std::string>& error)>;

    static std::string folder();
    static void writeImageToSavedPhotosAlbum(const Image& image, Completion completion);
    // The pictures saved so far, oldest first (file paths).
    static std::vector<std::string> savedPictures();
    static void setFailing(bool failing);
};

}  // namespace platform
