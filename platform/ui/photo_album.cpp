/*
 * Encodes a picture as PNG and writes it under a numbered name in the album folder, then reports
 * the outcome to the caller's completion. The save runs on the calling thread before the call
 * returns; just the completion is handed to the main thread. An atomic switch, checked first,
 * turns saves into failures without touching the disk.
 */
#include "platform/ui/photo_album.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"

namespace platform {

namespace {

std::atomic<bool> gFailing{false};

std::optional<std::string> save(const Image& image) {
    if (gFailing.load()) return std::string("the photo album refused the picture");
    std::string dir = PhotoAlbum::folder();
    if (auto e = createDirectories(dir)) return "the photo album cannot be opened: " + e.message();
    auto png = imagePNGRepresentation(image);
    if (!png) return std::string("the picture cannot be encoded");
    // Names count up, so the album lists pictures in the order they were saved.
    auto existing = listDirectory(dir);
    // The search starts at the number of entries in the folder, whatever they are: with three
    // entries the first name tried is IMG_0004.PNG, and if that exists, IMG_0005.PNG. A folder
    // that cannot be listed starts the search at IMG_0001.PNG.
    size_t n = existing ? existing->size() : 0;
    for (;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04zu.PNG", n + 1);
        std::string path = joinPath(dir, name);
        if (fileExists(path)) continue;
        if (auto e =
                writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())))
            return "the picture cannot be written: " + e.message();
        return std::nullopt;
    }
}

}  // namespace

std::string PhotoAlbum::folder() {
    const char* configured = std::getenv("CORVANE_PHOTO_ALBUM");
    // A variable set to an empty string counts as not set.
    if (configured && *configured) return configured;
    return joinPath(joinPath(homeDirectory(), "Media"), "PhotoAlbum");
}

void PhotoAlbum::writeImageToSavedPhotosAlbum(const Image& image, Completion completion) {
    auto error = save(image);
    if (completion) performOnMainThread([completion, error] { completion(error); }, false);
}

std::vector<std::string> PhotoAlbum::savedPictures() {
    std::vector<std::string> out;
    auto names = listDirectory(folder());
    if (!names) return out;
    for (const auto& n : *names)
        if (n.rfind("IMG_", 0) == 0) out.push_back(joinPath(folder(), n));
    return out;
}

void PhotoAlbum::setFailing(bool failing) { gFailing.store(failing); }

}  // namespace platform
