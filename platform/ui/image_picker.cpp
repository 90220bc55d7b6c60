/*
 * Lists the pictures of a photo source in a table and reports the chosen one, or a cancel, to the
 * delegate; it also writes pictures into the album folder. The picker and its availability check
 * both get their photos through one lookup, which prefers an installed source and falls back to
 * the album folder. The list reads them once, as its view loads, so the source type and any
 * installed source must be set before then.
 */
#include "platform/ui/image_picker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"
#include "platform/ui/table_view.h"

namespace platform {

namespace {

std::mutex gSourceMutex;
// Guarded by gSourceMutex. Empty means the default source is in use.
ImagePickerController::PhotoSource gSource;

std::optional<std::vector<ImagePickerController::Photo>> defaultSource(ImagePickerController::SourceType type) {
    // No value means the source is unavailable, while an empty list means it is available but
    // holds no pictures.
    if (type == ImagePickerController::SourceType::Camera) return std::nullopt;
    std::vector<ImagePickerController::Photo> out;
    std::string dir = photoAlbumDirectory();
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) files.push_back(e.path());
    // Directory iteration has no set order. The paths share one folder, so this sorts by file
    // name: IMG_0002.JPG comes before IMG_0010.JPG.
    std::sort(files.begin(), files.end());
    for (auto& f : files)
        if (auto img = Image::fromFile(f.string())) out.push_back({f.filename().string(), img});
    return out;
}

std::optional<std::vector<ImagePickerController::Photo>> photosFor(ImagePickerController::SourceType type) {
    ImagePickerController::PhotoSource source;
    {
        // The lock covers only the copy. The source runs outside it, so it may be slow or call
        // setPhotoSource itself without deadlocking.
        std::lock_guard<std::mutex> lock(gSourceMutex);
        source = gSource;
    }
    return source ? source(type) : defaultSource(type);
}

// The picker's one screen: the photos as rows, Cancel on the right.
class PhotoList : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    std::string className() const override { return "PhotoList"; }
    void viewDidLoad() override {
        auto picker = std::dynamic_pointer_cast<ImagePickerController>(parentViewController());
        photos_ = picker ? picker->photos() : std::vector<ImagePickerController::Photo>{};
        setTitle("照片");  // the platform speaks the device language: Chinese
        auto table = std::make_shared<TableView>(view()->bounds());
        auto self = std::static_pointer_cast<PhotoList>(shared_from_this());
        table->setDataSource(self);
        table->setDelegate(self);
        view()->addSubview(table);
        // A strong pointer would make a cycle: the picker holds this screen, whose navigation item
        // holds the button's closure.
        std::weak_ptr<ViewController> weakPicker = parentViewController();
        navigationItem()->setRightBarButtonItem(
            BarButtonItem::withTitle("取消", BarButtonItem::Style::Bordered, [weakPicker](BarButtonItem&) {
                if (auto p = std::dynamic_pointer_cast<ImagePickerController>(weakPicker.lock())) p->cancel();
            }));
    }
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(photos_.size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto cell = std::make_shared<TableViewCell>();
        cell->textLabel()->setText(photos_[static_cast<size_t>(ip.row)].name);
        return cell;
    }
    void didSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        // The delegate may dismiss the picker during pick, which could release this list. The
        // photo is passed by reference out of photos_, so the list has to outlive the call.
        auto keep = shared_from_this();
        if (auto p = std::dynamic_pointer_cast<ImagePickerController>(parentViewController()))
            p->pick(photos_[static_cast<size_t>(ip.row)]);
    }

private:
    std::vector<ImagePickerController::Photo> photos_;
};

}  // namespace

std::string photoAlbumDirectory() {
    // A folder the setting names is the user's: it is there (the program
    // refuses to start otherwise), never made here under a mistyped name.
    if (auto named = setting("CORVANE_PHOTOS")) return *named;
    std::string dir = joinPath(homeDirectory(), "Media/Photos");
    createDirectories(dir);
    return dir;
}

std::string photoAlbumSettingProblem() {
    const std::optional<std::string> folder = setting("CORVANE_PHOTOS");
    if (!folder) return {};
    struct stat info {};
    std::string why;
    // stat follows symbolic links, so a link to a folder is accepted.
    if (::stat(folder->c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            why = "it is a file";
        } else {
            // Read as the album reads it, by this user: mode bits say nothing
            // of who runs the program, and root reads any folder.
            std::error_code error;
            // Listing needs read permission, but opening the files inside needs search permission
            // too, hence X_OK. AT_EACCESS checks with the effective user, not the real one.
            if (listDirectory(*folder, &error) && ::faccessat(AT_FDCWD, folder->c_str(), X_OK, AT_EACCESS) == 0)
                return {};
            // If the listing left no error, the refusal came from faccessat and its reason is in
            // errno.
            why = "it cannot be read: " + (error ? error : std::error_code(errno, std::generic_category())).message();
        }
    } else {
        why = errno == ENOENT  ? "there is no such folder"
              : errno == ELOOP ? "it is a loop of symbolic links"
                               : std::string("it cannot be read: ") + std::strerror(errno);
    }
    return "CORVANE_PHOTOS " + escapedControls(*folder) + " is no folder of pictures: " + why;
}

void imageWriteToSavedPhotosAlbum(const Image& image, std::function<void(const std::string&)> completion) {
    std::string error;
    auto bytes = imageJPEGRepresentation(image, 0.9);
    if (!bytes) {
        error = "the picture could not be encoded";
    } else {
        std::string dir = photoAlbumDirectory();
        std::string path;
        // Takes the lowest free number, so gaps are filled: with IMG_0001.JPG and IMG_0003.JPG
        // present, the next is IMG_0002.JPG. Four digits is a minimum width, so 10000 gives
        // IMG_10000.JPG.
        for (int n = 1; n < 100000; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", n);
            path = joinPath(dir, name);
            if (!fileExists(path)) break;
        }
        if (auto ec = writeFileAtomically(
                path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
            error = "the picture could not be saved: " + ec.message();
    }
    if (!completion) return;
    // The closure owns the completion and the error text, so neither depends on the caller's
    // variables still existing when the main loop runs it.
    RunLoop::main().perform([completion = std::move(completion), error] { completion(error); });
}

ImagePickerController::ImagePickerController() : NavigationController(std::make_shared<PhotoList>()) {}

// An empty album still counts as available. The answer comes from asking the source for its
// photos.
bool ImagePickerController::isSourceTypeAvailable(SourceType type) { return photosFor(type).has_value(); }

void ImagePickerController::setPhotoSource(PhotoSource source) {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    gSource = std::move(source);
}

std::vector<ImagePickerController::Photo> ImagePickerController::photos() const {
    // An unavailable source looks the same as an empty one here; isSourceTypeAvailable tells them
    // apart.
    return photosFor(source_).value_or(std::vector<Photo>{});
}

void ImagePickerController::pick(const Photo& photo) {
    // Keeps the picker alive if the delegate drops the last other reference while handling the
    // call.
    auto self = shared_from_this();
    ImagePickerInfo info;
    info[kImagePickerControllerOriginalImage] = photo.image;
    info[kImagePickerControllerMediaType] = std::string("public.image");
    // No editing step exists, so the edited entry shares the original's image object.
    if (allowsEditing_) info[kImagePickerControllerEditedImage] = photo.image;
    if (auto d = pickerDelegate()) d->didFinishPickingMediaWithInfo(*this, info);
}

void ImagePickerController::cancel() {
    // As in pick, the delegate may let go of the picker during the call.
    auto self = shared_from_this();
    if (auto d = pickerDelegate()) d->imagePickerControllerDidCancel(*this);
}

}  // namespace platform
