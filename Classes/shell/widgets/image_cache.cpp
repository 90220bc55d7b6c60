/*
 * Gets a picture's bytes or decoded image from a folder-relative path or a URL, trying the cache
 * file first and the network on a miss. fetch does that lookup and reports a fresh download
 * through keepAt; its callers decode the bytes and hand them to store when they prove to be a
 * picture. download blocks its thread and ties the request to ImageLoadPool, so a stopping pool
 * can cancel it. The two instances share one folder and differ in the prefix put before the hash.
 */
#include "Classes/shell/widgets/image_cache.h"

#include <algorithm>

#include "Classes/shell/widgets/decoded_image_cache.h"
#include "Classes/shell/widgets/image_load_pool.h"
#include "net/http_request.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/ui/bitmap_context.h"
#include "platform/ui/image.h"

using namespace platform;

namespace {

// The view borrows the vector's memory, so it must not outlive `b`.
std::string_view asText(const ImageBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool hasPrefixIgnoringCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

std::optional<ImageBytes> readBytes(const std::string& path) {
    auto size = fileSize(path);
    // The size is asked before reading, so an oversized file is never loaded. An empty file counts
    // as missing, which makes fetch download the picture again.
    if (!size || *size == 0 || *size > ImageCache::kMaximumImageBytes) return std::nullopt;
    auto text = readFile(path);
    if (!text) return std::nullopt;
    return ImageBytes(text->begin(), text->end());
}

// The callers here ignore the result: a picture that cannot be written is still returned to
// whoever asked, and a later request has to download it again.
bool store(const std::string& path, const ImageBytes& bytes) {
    if (auto e = createDirectories(ImageCache::cacheFolder())) {
        logWarning("image cache: cannot create its folder: " + e.message());
        return false;
    }
    if (auto e = writeFileAtomically(path, asText(bytes))) {
        logWarning("image cache: cannot keep a picture: " + e.message());
        return false;
    }
    return true;
}

}  // namespace

// Both are never destroyed: loading threads may still use them while the process exits.
const ImageCache& ImageCache::standard() {
    static const platform::NoDestructor<ImageCache> cache(ImageCache(""));
    return *cache;
}

const ImageCache& ImageCache::mid() {
    static const platform::NoDestructor<ImageCache> cache(ImageCache("mid"));
    return *cache;
}

bool ImageCache::isURL(const std::string& text) {
    return hasPrefixIgnoringCase(text, "http:") || hasPrefixIgnoringCase(text, "https:");
}

std::string ImageCache::cacheFolder() { return joinPath(documentsDirectory(), "cache"); }
std::string ImageCache::dcimFolder() { return joinPath(documentsDirectory(), "DCIM"); }

std::optional<std::string> ImageCache::getFilenameFromUrl(const std::string& url) const {
    if (url.empty()) return std::nullopt;
    return prefix_ + sha256Hex(url);
}

// Empty only for an empty URL. Callers that dereference the result without a check must have ruled
// that out first.
std::optional<std::string> ImageCache::cachePath(const std::string& url) const {
    auto name = getFilenameFromUrl(url);
    if (!name) return std::nullopt;
    return joinPath(cacheFolder(), *name);
}

std::optional<ImageBytes> ImageCache::download(const std::string& url) {
    auto parsed = URL::parse(url);
    if (!parsed) return std::nullopt;
    auto request = NetHTTPRequest::requestWithURL(*parsed);
    // Downloads run on several threads at once; a kept-open connection handed
    // from one thread's request to another's is not safe in the stream layer.
    request->setShouldAttemptPersistentConnection(false);
    // A stopping picture pool gives the download up rather than waiting for
    // it. The cancel is posted to this thread's own loop in the request's
    // mode, so it runs once the request has started waiting there; `live`
    // (read and written on this thread only) keeps a cancel that comes after
    // the request from touching it.
    if (ImageLoadPool::abandoned()) return std::nullopt;
    // Shared and not a plain local, because the posted cancel can still be queued on the loop
    // after this function has returned.
    auto live = std::make_shared<bool>(true);
    std::shared_ptr<RunLoop> loop = RunLoop::current().shared_from_this();
    {
        // A stop that lands between the check above and this line is not lost: the constructor
        // then calls the hook at once, which queues the cancel before the request starts. The hook
        // holds the loop itself because it may run on the stopping thread after this scope has
        // ended.
        ImageLoadPool::Abandon abandon([loop, live, request] {
            loop->perform(
                [live, request] {
                    if (*live) request->cancel();
                },
                {NetHTTPRequestRunLoopMode});
        });
        request->startSynchronous();
        *live = false;
    }
    int status = request->responseStatusCode();
    if (request->error() || status < 200 || status > 299) return std::nullopt;
    auto data = request->responseData();
    // An empty body is refused even with a good status, so a 204 reply gives nothing.
    if (!data || data->empty() || data->size() > kMaximumImageBytes) return std::nullopt;
    return ImageBytes(data->begin(), data->end());
}

// For a URL this says where the cache file belongs, not that it exists yet. The prefix is part of
// the name, so the two caches give different paths for one URL.
std::optional<std::string> ImageCache::pictureSource(const std::string& u) const {
    if (u.empty() || consistsOf(u, CharacterSet::Whitespace)) return std::nullopt;
    if (isURL(u)) return cachePath(u);
    return resolveInside(dcimFolder(), u);
}

std::optional<ImageBytes> ImageCache::fetch(const std::string& u, std::optional<std::string>& keepAt) const {
    // Cleared first, so that a path left from an earlier call cannot make the caller write a file.
    // It is set again only after a successful download; cache hits and local files leave it empty.
    keepAt.reset();
    if (u.empty() || consistsOf(u, CharacterSet::Whitespace)) return std::nullopt;
    if (!isURL(u)) {
        auto path = resolveInside(dcimFolder(), u);
        if (!path) {
            logWarning("image cache: a picture path leads out of its folder");
            return std::nullopt;
        }
        return readBytes(*path);
    }
    std::string path = *cachePath(u);
    if (auto cached = readBytes(path)) return cached;
    auto bytes = download(u);
    if (bytes) keepAt = path;
    return bytes;
}

// Bytes that do not decode are returned but not stored, so asking for the same URL again repeats
// the download.
std::optional<ImageBytes> ImageCache::getNSDataFromUrl(const std::string& u) const {
    std::optional<std::string> keepAt;
    auto bytes = fetch(u, keepAt);
    // What is not a picture is handed back once but never kept.
    if (bytes && keepAt && Image::fromDataCovering(*bytes, 1, 1)) store(*keepAt, *bytes);
    return bytes;
}

std::optional<std::shared_ptr<const Image>> ImageCache::getImageFromUrl(const std::string& u,
                                                                        const Decoder& decode) const {
    std::optional<std::string> keepAt;
    auto bytes = fetch(u, keepAt);
    if (!bytes) return std::nullopt;
    // Cached and local bytes pass through `decode` as well; keepAt then limits the write to fresh
    // downloads.
    auto picture = decode(*bytes);
    if (picture && keepAt) store(*keepAt, *bytes);
    return picture;
}

std::optional<ImageBytes> ImageCache::getImgDetailNSDataFromUrl(const std::string& url) const {
    if (url.empty() || !isURL(url)) return std::nullopt;
    std::string name = *getFilenameFromUrl(url);
    std::string detailPath = joinPath(cacheFolder(), "Mid_" + name);
    if (auto cached = readBytes(detailPath)) return cached;
    auto bytes = download(url);
    if (!bytes) return std::nullopt;
    // Twice the copy's size is enough to reduce from, whatever the original's.
    auto image = Image::fromDataCovering(*bytes, 640, 640);
    if (!image) return std::nullopt;
    // The full original is kept too, so a later fetch of this URL finds it on disk even if making
    // the reduced copy fails below.
    store(*cachePath(url), *bytes);
    Size s = image->size();
    // The longer side becomes 320 and the other follows: 1280 x 640 gives 320 x 160, and a square
    // 640 x 640 takes the second branch to 320 x 320. A picture of 300 x 200 keeps its size.
    if (s.width >= 320 || s.height >= 320) {
        s = s.width > s.height ? Size{320, s.height / s.width * 320} : Size{s.width / s.height * 320, 320};
    }
    // The reduced copy keeps the aspect ratio, so drawing it into its box scales without cropping.
    BitmapContext ctx(s);
    ctx.drawImage(*image, {0, 0, s.width, s.height});
    auto reduced = ctx.makeImage();
    auto jpeg = reduced ? imageJPEGRepresentation(*reduced, 1.0) : std::nullopt;
    if (!jpeg) return std::nullopt;
    ImageBytes out(jpeg->begin(), jpeg->end());
    store(detailPath, out);
    return out;
}

void ImageCache::downloadImage(const std::string& url) const {
    if (url.empty() || !isURL(url)) return;
    std::string path = *cachePath(url);
    // Asking for the size is enough, as no bytes are returned here. A zero-length file counts as
    // missing.
    if (auto size = fileSize(path); size && *size > 0) return;
    auto bytes = download(url);
    if (bytes && Image::fromDataCovering(*bytes, 1, 1)) store(path, *bytes);
}

void ImageCache::downloadImage(const std::string& url, const std::optional<std::string>& oldUrl) const {
    // Equal URLs are skipped, otherwise the file still wanted would be deleted and downloaded
    // again.
    if (oldUrl && !oldUrl->empty() && *oldUrl != url) {
        // An old value that is a folder-relative path is hashed like a URL, so the removal stays
        // in the cache folder and leaves the DCIM file alone. The decoded copy goes under the same
        // path, or it could be shown after its file is gone.
        removeItem(*cachePath(*oldUrl));
        DecodedImageCache::shared().forget(*cachePath(*oldUrl));
    }
    downloadImage(url);
}
