// The camera sees whatever picture file it is given: PGM, PNG or JPEG bytes
// give a picture no larger than a frame may be, or a reason.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/media/capture.h"
#include "platform/ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // In a new folder of this process's own (mkdtemp): a name picked here in a
    // folder every user writes in could be someone else's link.
    static const std::string path = [] {
        std::string folder = "/tmp/fuzz_camera_picture.XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        return folder + "/picture";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string error;
    auto picture = platform::readCameraPicture(path, &error);
    if (!picture) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (picture->pixelWidth() <= 0 || picture->pixelHeight() <= 0 || picture->pixelWidth() > 8192 ||
        picture->pixelHeight() > 8192)
        std::abort();
    if (static_cast<size_t>(picture->pixelWidth()) * static_cast<size_t>(picture->pixelHeight()) <= 1u << 16)
        platform::PixelBuffer::makeNV12(*picture);
    return 0;
}
