#pragma once
// The image disk cache behind every picture a list or page shows.
//
// getNSDataFromUrl returns an image's bytes: from "Documents/DCIM" for a
// relative path, else from the cache file "Documents/cache/<name>", else by
// downloading the URL synchronously (so only on background threads) and
// keeping what arrived. Two caches exist: the one of the shell's utilities
// and the "mid" one of the photo pager's controls, whose files are named
// apart so the two never share one.
//
// Rules that keep outside input in its place:
//   - only texts starting with "http:" or "https:" (any case) are URLs; any
//     other text is a path inside "Documents/DCIM" and never leaves it;
//   - a cache file is named by the SHA-256 of the whole URL, so two URLs never
//     share a file and no URL can name "", "." or "..";
//   - only a 2xx reply whose bytes decode as an image is kept, written
//     atomically; replies above kMaximumImageBytes are refused. The check
//     decodes at the smallest size libjpeg offers, so it costs little; the
//     image views' loads make their decode the check, so a picture is
//     decoded once.
// Every operation may run on any thread; files are the only shared state,
// and atomic writes keep them whole when two threads write the same one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Image;
}

using ImageBytes = std::vector<uint8_t>;

class ImageCache {
public:
    static constexpr size_t kMaximumImageBytes = 16u << 20;

    // The cache of the shell's utilities, and the one of `addImage` ("mid").
    static const ImageCache& standard();
    static const ImageCache& mid();

    // The cache file name of a URL; nothing for the empty text.
    std::optional<std::string> getFilenameFromUrl(const std::string& url) const;
    // Bytes of a picture by URL or DCIM-relative path; nothing when there are none.
    std::optional<ImageBytes> getNSDataFromUrl(const std::string& urlOrPath) const;
    // The picture of a URL or DCIM-relative path as `decode` makes it from
    // its bytes (a download is kept only when that gives a picture): nothing
    // when there are no bytes, a null picture for bytes that are none.
    using Decoder = std::function<std::shared_ptr<const platform::Image>(const ImageBytes&)>;
    std::optional<std::shared_ptr<const platform::Image>> getImageFromUrl(const std::string& urlOrPath,
                                                                          const Decoder& decode) const;
    // The file a picture's bytes come from (the cache file of a URL, the DCIM
    // file of a path), naming it in the cache of decoded pictures; nothing
    // for the empty text and paths out of their folder.
    std::optional<std::string> pictureSource(const std::string& urlOrPath) const;
    // A copy at most 320 points on its longer side, as JPEG, kept beside the
    // original as "Mid_<name>" (offered; no screen asks for it).
    std::optional<ImageBytes> getImgDetailNSDataFromUrl(const std::string& url) const;
    // Fills the cache for a URL unless it already holds it (offered).
    void downloadImage(const std::string& url) const;
    // Drops the old URL's file when it differs from the new one, then downloads the new (offered).
    void downloadImage(const std::string& url, const std::optional<std::string>& oldUrl) const;

    static bool isURL(const std::string& text);
    // The folders, under the application home.
    static std::string cacheFolder();
    static std::string dcimFolder();

private:
    explicit ImageCache(std::string prefix) : prefix_(std::move(prefix)) {}
    std::optional<std::string> cachePath(const std::string& url) const;
    // The bytes and, for a download, the cache file to keep them in.
    std::optional<ImageBytes> fetch(const std::string& urlOrPath, std::optional<std::string>& keepAt) const;
    // A 2xx reply's bytes, or nothing.
    static std::optional<ImageBytes> download(const std::string& url);
    std::string prefix_;
};
