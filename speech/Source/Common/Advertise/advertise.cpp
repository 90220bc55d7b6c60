/*
 * Supplies the tips of the voice dialog (sentences with a link, rotating texts, an animated
 * picture) and draws them. AdvertiseManager hands out the current data, read from an archive in
 * the documents folder or, when that cannot be read, taken from a built-in set; a finished
 * download is merged into it and written back. The manager replaces its data as a whole under
 * mutex_, so an object already handed out keeps its contents. AdvertiseControl rotates the texts
 * on a timer, RegulateAdversiteControl lays out one random sentence with its link, and
 * GifAdversiteControl plays the picture. AnimatedGif splits a GIF into one-frame files and keeps
 * their delays beside them.
 */
#include "speech/Source/Common/Advertise/advertise.h"

#include <algorithm>
#include <cstdlib>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_file.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/gif_image.h"
#include "speech/Source/other/common_utility.h"
#include "speech/Source/other/vox_process_owner.h"
#include "speech/Source/other/worker_set.h"

namespace {

constexpr const char* kArchiveMagic = "corvane-advertise-data";
// 16 MiB (16,777,216 bytes): decodeFile compares the file's size with this before it reads
// anything, so a larger file never gets into memory.
constexpr uint64_t kMaxGifBytes = 16ull << 20;

// The shared manager. Never destroyed: destroying it at exit would join a
// download under way; the voice tips' stop ends that instead.
struct ManagerSlot {
    std::mutex mutex;
    std::shared_ptr<AdvertiseManager> manager;  // guarded by mutex
};

ManagerSlot& managerSlot() {
    static platform::NoDestructor<ManagerSlot> slot;
    return *slot;
}

const std::vector<std::string>& builtInTexts() {
    static const platform::NoDestructor<std::vector<std::string>> texts(std::vector<std::string>{
        "请保持语气平稳、语速适中", "请距离麦克风10厘米左右", "请在相对安静的环境下使用", "您可以一次说几句话哦"});
    return *texts;
}

}  // namespace

// ---- model ------------------------------------------------------------------

platform::Value VoxAdvertiseData::archived() const {
    // The key names here are the stored format: unarchived reads the same ones, so a key renamed
    // on one side only would lose its field, also for archives already on disk.
    platform::Value links = platform::Value::array();
    for (const auto& l : adLinksArray)
        links.append(
            platform::Value::dictionary({{"allText", l.allText}, {"linkText", l.linkText}, {"linkUrl", l.linkUrl}}));
    platform::Value texts = platform::Value::array();
    for (const auto& t : lsTextsArray) texts.append(t);
    return platform::Value::dictionary(
        {{"version", version},
         {"adLinksArray", links},
         {"lsTextsArray", texts},
         {"animationImage",
          platform::Value::dictionary({{"link", animationImage.link}, {"imageName", animationImage.imageName}})}});
}

// Only the outermost value is checked: anything but a dictionary gives null, which
// readDataFromFile reports as a failed read.
std::shared_ptr<VoxAdvertiseData> VoxAdvertiseData::unarchived(const platform::Value& v) {
    if (!v.isDictionary()) return nullptr;
    auto d = std::make_shared<VoxAdvertiseData>();
    d->version = v["version"].stringValue();
    const platform::Value& links = v["adLinksArray"];
    for (size_t i = 0; i < links.size(); ++i)
        d->adLinksArray.push_back({links.at(i)["allText"].stringValue(), links.at(i)["linkText"].stringValue(),
                                   links.at(i)["linkUrl"].stringValue()});
    const platform::Value& texts = v["lsTextsArray"];
    for (size_t i = 0; i < texts.size(); ++i) d->lsTextsArray.push_back(texts.at(i).stringValue());
    d->animationImage.link = v["animationImage"]["link"].stringValue();
    d->animationImage.imageName = v["animationImage"]["imageName"].stringValue();
    return d;
}

// ---- manager ----------------------------------------------------------------

std::shared_ptr<AdvertiseManager> AdvertiseManager::instance() {
    // The lock is held through creation and setup, so two threads asking first get the same
    // manager, and neither sees it before its engine has a delegate. After unInit the next call
    // builds a new one.
    ManagerSlot& slot = managerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.manager) {
        platform::registerProcessOwner("voice tips", stopDownloads);
        // Destroyed on the main thread only: a download's worker may hold the
        // last reference while it tells the manager, and the manager's engine
        // joins that worker as it goes.
        slot.manager = voxMainThreadOwned(new AdvertiseManager());
        slot.manager->engine_->setDelegate(std::static_pointer_cast<DownLoadAdvertiseEngineDelegate>(slot.manager));
    }
    return slot.manager;
}

void AdvertiseManager::unInit() {
    // Declared before the lock on purpose: locals go in reverse order, so the mutex is released
    // first and the manager's reference is dropped after it. Whatever that sets off does not run
    // under the slot's mutex.
    std::shared_ptr<AdvertiseManager> old;
    ManagerSlot& slot = managerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    old.swap(slot.manager);
}

void AdvertiseManager::stopDownloads() {
    // The copied pointer keeps the manager alive through the wait below, even if unInit empties
    // the slot meanwhile. The inner block ends the lock first, so instance() is not held up for as
    // long as a download takes to end.
    std::shared_ptr<AdvertiseManager> manager;
    {
        ManagerSlot& slot = managerSlot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        manager = slot.manager;
    }
    // The download's login and transfer fail at once in a stopped library;
    // its worker then ends on its own.
    voxStopVoiceInput();
    if (manager) manager->engine_->wait();
}

AdvertiseManager::AdvertiseManager() : engine_(std::make_unique<DownLoadAdvertiseEngine>()) {}

// The first call, and the first one after a failed download, reads the archive; the others return
// what is in memory. The result is never null, as the built-in data fills every gap.
std::shared_ptr<VoxAdvertiseData> AdvertiseManager::getAdvertiseData() {
    bool read = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Test and reset happen under one lock, so of several threads calling at once a single one
        // reads the file. The lock must end before readDataFromFile, which takes the same
        // non-recursive mutex itself.
        read = firstStart_;
        firstStart_ = false;
    }
    if (read && !readDataFromFile()) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = getDefaultAdvertiseData();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread can get here while the first is still reading the file and data_ is still
    // null; it gets the built-in data instead of waiting.
    if (!data_) data_ = getDefaultAdvertiseData();
    return data_;
}

std::shared_ptr<VoxAdvertiseData> AdvertiseManager::getDefaultAdvertiseData() {
    auto d = std::make_shared<VoxAdvertiseData>();
    d->version = "0.0";
    d->adLinksArray = {{"核心技术由Vox提供", "Vox", VoxEndpoints::helpPage()},
                       {"Vox推出语音计算", "Vox", VoxEndpoints::helpPage()}};
    d->lsTextsArray = builtInTexts();
    d->animationImage.link = VoxEndpoints::helpPage();
    d->animationImage.imageName = platform::documentsDirectory() + "/2011-08-17-10-53-49.gif";
    return d;
}

std::string AdvertiseManager::getAdvertiseFileName() {
    LogManager::showLog("path number is :1");
    return platform::joinPath(platform::documentsDirectory(), "advertiseData.plist");
}

// Replaces data_ even when the read fails, then with null, so the caller has to put the built-in
// data in its place. The file is read before the lock is taken; only the swap happens under it.
bool AdvertiseManager::readDataFromFile() {
    auto stored = platform::openValueStore(getAdvertiseFileName(), kArchiveMagic, "the stored voice tips");
    auto data = stored ? VoxAdvertiseData::unarchived(*stored) : nullptr;
    if (data) {
        LogManager::showLog("version:" + data->version);
        LogManager::showLog("animationImage:" + data->animationImage.link + "," + data->animationImage.imageName);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = data;
    return data != nullptr;
}

// Merges a download into the current data: the version is always taken over, while an empty list
// or a missing picture keeps what was there. With new texts but no links, for example, the old
// links stay beside the new texts. mutex_ is held until the file is written, so getAdvertiseData
// waits that long, and a caller must not hold it already.
void AdvertiseManager::storeDataToFile(const VoxAdvertiseData& fresh) {
    LogManager::showLog("%%%storeDataToFile");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!data_) data_ = getDefaultAdvertiseData();
    // Changes go into a copy, because getAdvertiseData has given the present object to views that
    // read it without the lock.
    auto current = std::make_shared<VoxAdvertiseData>(*data_);
    current->version = fresh.version;
    if (!fresh.adLinksArray.empty()) current->adLinksArray = fresh.adLinksArray;
    if (!fresh.lsTextsArray.empty()) current->lsTextsArray = fresh.lsTextsArray;
    // Link and picture change together, and only once the new picture is on disk; otherwise both
    // old values stay, so a link is not paired with another tip's picture.
    if (!fresh.animationImage.imageName.empty() && platform::fileExists(fresh.animationImage.imageName)) {
        // Only a picture the tips themselves wrote is removed: the name comes
        // from the stored archive, and nothing outside the documents folder is touched.
        const std::string& old = current->animationImage.imageName;
        // The closing slash matters: without it a sibling folder whose name merely begins like the
        // documents folder would pass the prefix test below.
        const std::string docs = platform::documentsDirectory() + "/";
        // A picture downloaded again under the same name must not be deleted, hence the comparison
        // with the fresh name. The search for "/../" rejects paths that begin in the folder but
        // climb out of it.
        if (!old.empty() && old != fresh.animationImage.imageName && old.compare(0, docs.size(), docs) == 0 &&
            old.find("/../") == std::string::npos)
            platform::removeItem(old);
        // Has to follow the removal: old is a reference into this very field and would name the
        // new picture from here on.
        current->animationImage = fresh.animationImage;
    }
    data_ = current;
    platform::createDirectories(platform::documentsDirectory());
    platform::writeFileAtomically(getAdvertiseFileName(),
                                  platform::encodeValueFile(current->archived(), kArchiveMagic));
    LogManager::showLog("%%%storeDataToFile end ");
}

void AdvertiseManager::setParam(const std::string& param) {
    LogManager::showLog("\n setParam param=" + param);
    engine_->setParam(param);
}

void AdvertiseManager::downLoadSuccess(DownLoadAdvertiseEngine&, const VoxAdvertiseData& data) {
    storeDataToFile(data);
}

// Makes the next getAdvertiseData read the archive again; if that fails too, the built-in data
// replaces what was in memory.
void AdvertiseManager::downLoadFail(DownLoadAdvertiseEngine&) {
    std::lock_guard<std::mutex> lock(mutex_);
    firstStart_ = true;
}

// ---- rotating tips ------------------------------------------------------------

AdvertiseItem::AdvertiseItem(const platform::Rect& frame) : platform::Label(frame) {
    setFont(platform::Font::systemFont(14));
    setTextColor(platform::Color{123 / 255.0, 137 / 255.0, 172 / 255.0, 1});
    setTextAlignment(platform::TextAlignment::Center);
    setLineBreakMode(platform::LineBreakMode::TruncateTail);
    setBackgroundColor(std::nullopt);
}

AdvertiseControl::~AdvertiseControl() { stop(); }

// Items start hidden, since the rotation shows one at a time, and take the control's size at the
// moment they are added. The rotation works on subviews(), not items_, so a subview added by other
// means would take part in it.
void AdvertiseControl::addAdvertiseItem(const std::string& text) {
    auto item = std::make_shared<AdvertiseItem>(platform::Rect{0, 0, bounds().size.width, bounds().size.height});
    item->setText(text);
    item->setHidden(true);
    addSubview(item);
    items_.push_back(item);
}

// A running timer is left alone; its callback does nothing while items_ is empty and carries on
// once tips are added again.
void AdvertiseControl::clearAdvertiseItem() {
    for (auto& item : items_) item->removeFromSuperview();
    items_.clear();
}

void AdvertiseControl::start() {
    LogManager::showLog("advertise start");
    if (items_.empty()) return;
    subviews().front()->setHidden(false);
    // Moves on one tip at once, so with several tips a start does not wait showTime_ for its first
    // change.
    startAnimation();
    // Ends the timer of an earlier start; otherwise two would run and the tips would change too
    // often.
    stop();
    // The weak pointer keeps the timer from holding the control alive. shared_from_this needs an
    // owning shared_ptr, so start cannot be called from a constructor.
    std::weak_ptr<AdvertiseControl> weak = std::static_pointer_cast<AdvertiseControl>(shared_from_this());
    timer_ = platform::Timer::scheduled(platform::fromSeconds(showTime_), true, [weak](platform::Timer&) {
        auto self = weak.lock();
        if (self && !self->items_.empty()) self->startAnimation();
    });
}

void AdvertiseControl::stop() {
    if (timer_) {
        LogManager::showLog("advertise stop");
        timer_->invalidate();
    }
    timer_.reset();
}

// The tip on show is kept at subview 0, and each step swaps it with the one at index_, which runs
// from 1 to count - 1. With A, B, C and index_ at 0, the steps give B A C, then C A B, then A C B,
// so B, C and A appear in turn.
void AdvertiseControl::startAnimation() {
    const size_t count = subviews().size();
    if (count == 0) return;
    ++index_;
    // Slot 0 holds the tip on show, so the index wraps to 1; a single tip has only slot 0. This
    // also brings the index back into range after the list has become shorter.
    if (index_ >= count) index_ = count == 1 ? 0 : 1;
    auto incoming = subviews()[index_];
    auto outgoing = subviews()[0];
    exchangeSubviews(0, index_);
    // Hide first, then show: with a single tip both names mean the same label, and the other order
    // would leave it hidden.
    outgoing->setHidden(true);
    incoming->setHidden(false);
    LogManager::showLog(voxFormat("go = 0, come = %d", (int)index_));
}

// Relies on startAnimation keeping the tip on show at subview 0; before the first start that label
// is still hidden and the result is empty.
std::string AdvertiseControl::visibleText() const {
    if (subviews().empty()) return "";
    auto label = std::dynamic_pointer_cast<platform::Label>(subviews()[0]);
    return label && !label->isHidden() ? label->text() : "";
}

// ---- sentence with a link ------------------------------------------------------

RegulateAdversiteControl::RegulateAdversiteControl(const platform::Rect& frame) : platform::View(frame) {
    const platform::Color grey{0.62, 0.62, 0.62, 1};
    for (auto* slot : {&head_, &link_, &tail_}) {
        *slot = std::make_shared<platform::Label>(platform::Rect{});
        (*slot)->setFont(platform::Font::systemFont(12));
        (*slot)->setTextColor(grey);
        (*slot)->setBackgroundColor(std::nullopt);
        (*slot)->setLineBreakMode(platform::LineBreakMode::TruncateTail);
    }
}

void RegulateAdversiteControl::prepareSubviews() {
    for (const auto& label : {head_, link_, tail_}) addSubview(label);
}

void RegulateAdversiteControl::setLinksArray(std::vector<VoxAdLinks> links) {
    links_ = std::move(links);
    refresh();
}

void RegulateAdversiteControl::refresh() {
    LogManager::showLog("RegulateAdversiteControl refresh");
    randAdLinksFromArray();
    layoutLink();
}

void RegulateAdversiteControl::randAdLinksFromArray() {
    LogManager::showLog(voxFormat("\n randAdLinksFromArray [IN], count =%d", (int)links_.size()));
    if (links_.empty()) {
        LogManager::showLog("\n randAdLinksFromArray [1]");
        return;
    }
    LogManager::showLog("\n randAdLinksFromArray [2]");
    // Scales rand() from 0..2^31 - 1 to an index; the product is formed in double, so it cannot
    // overflow an integer. With 2 links, a value of 1,610,612,736 gives 1.5 and so index 1. The
    // next line covers a result that reaches the size.
    current_ = (size_t)((double)links_.size() * std::rand() / 2147483648.0);
    if (current_ >= links_.size()) current_ = links_.size() - 1;
    LogManager::showLog(voxFormat("\n index = %d", (int)current_));
}

// Cuts the sentence into the text before the link, the link and the text after it, one label for
// each. A sentence that fits is set flush right; a longer one starts at the left edge and is cut
// at its end.
void RegulateAdversiteControl::layoutLink() {
    const VoxAdLinks* l = currentLink();
    for (auto& label : {head_, link_, tail_}) {
        label->setText("");
        label->setFrame({});
    }
    if (!l) return;
    LogManager::showLog(l->allText + "," + l->linkText + "," + l->linkUrl);
    const platform::Font font = platform::Font::systemFont(12);
    const double width = bounds().size.width, height = font.lineHeight();
    // Only the first occurrence becomes the link: "核心技术由Vox提供" with "Vox" gives "核心技术由", "Vox" and
    // "提供". Link text that is empty or not found leaves the whole sentence in the head, without a
    // link. The empty case is tested apart because find would report a match at 0.
    size_t at = l->linkText.empty() ? std::string::npos : l->allText.find(l->linkText);
    std::string head = at == std::string::npos ? l->allText : l->allText.substr(0, at);
    std::string link = at == std::string::npos ? "" : l->linkText;
    std::string tail = at == std::string::npos ? "" : l->allText.substr(at + link.size());
    double hw = platform::lineWidth(head, font), lw = platform::lineWidth(link, font),
           tw = platform::lineWidth(tail, font);
    head_->setText(head);
    link_->setText(link);
    tail_->setText(tail);
    // Positions are worked out from the right: with width 200 and parts of 60, 30 and 40, the tail
    // starts at 160, the link at 130 and the head at 70.
    if (hw + lw + tw <= width) {
        // Right-aligned: the tail ends at the right edge.
        double x = width - tw;
        tail_->setFrame({x, 0, tw, height});
        x -= lw;
        link_->setFrame({x, 0, lw, height});
        if (!link.empty()) linkRect_ = {x, 0, lw, height};
        head_->setFrame({x - hw, 0, hw, height});
        return;
    }
    // Keeps room for the dots. With width 200 and dots of 10, space is 190: a head of 120 and a
    // link of 40 leave the tail 30, while a link of 80 is cut to 70 and the tail is dropped. A
    // head wider than 190 stands alone.
    const double space = width - platform::lineWidth("...", font);
    if (hw > space) {
        head_->setFrame({0, 0, space, height});
        link_->setText("");
        tail_->setText("");
        return;
    }
    head_->setFrame({0, 0, hw, height});
    if (link.empty()) return;
    if (hw + lw <= space) {
        link_->setFrame({hw, 0, lw, height});
        linkRect_ = {hw, 0, lw, height};
        tail_->setFrame({hw + lw, 0, space - hw - lw, height});
    } else {
        link_->setFrame({hw, 0, space - hw, height});
        linkRect_ = {hw, 0, space - hw, height};
        tail_->setText("");
    }
}

void RegulateAdversiteControl::touchesBegan(const std::vector<platform::Touch>& touches) {
    const VoxAdLinks* l = currentLink();
    if (!l || touches.empty()) return;
    platform::Point p = touches.front().locationInView(this);
    // The right and bottom edges do not count, so a rectangle of zero size matches no point.
    const platform::Rect& r = linkRect_;
    if (p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height)
        platform::Application::shared().openURL(l->linkUrl);
}

// ---- animated picture ---------------------------------------------------------

double AnimatedGifFrames::duration() const {
    int64_t sum = 0;
    for (int d : frameDelays) sum += d;
    return std::min<int64_t>(sum, kMaxDurationHundredths) / 100.0;
}

AnimatedGifFrames AnimatedGif::decodeFile(const std::string& path) {
    auto size = platform::fileSize(path);
    if (!size || *size > kMaxGifBytes) return {};
    auto bytes = platform::readFile(path);
    return bytes ? decodeGIF(*bytes) : AnimatedGifFrames{};
}

// Turns each image of the file into a complete GIF of its own: screen, colour table, first control
// block, image. Data that ends early or breaks a limit ends the loop, and the frames finished by
// then are returned.
AnimatedGifFrames AnimatedGif::decodeGIF(const std::string& data) {
    AnimatedGifFrames out;
    size_t pos = 0;
    // pos never passes data.size(), so the subtraction cannot wrap; a test on pos + n could, for a
    // large n.
    auto get = [&](size_t n, std::string* chunk) {
        if (data.size() - pos < n) return false;
        *chunk = data.substr(pos, n);
        pos += n;
        return true;
    };
    // Data sub-blocks (a length byte, that many bytes) up to and including the
    // empty one; false when the data ends first.
    auto subBlocks = [&](std::string* into) {
        while (pos < data.size()) {
            const auto len = (uint8_t)data[pos];
            if (data.size() - pos - 1 < len) return false;
            // The length bytes are kept, because the blocks are copied unchanged into the new
            // file. This is also why the control block below finds its length in blocks[0].
            if (into) into->append(data, pos, (size_t)len + 1);
            pos += (size_t)len + 1;
            if (len == 0) return true;
        }
        return false;
    };
    std::string chunk, screen, globalTable, header;
    if (!get(6, &chunk) || !get(7, &screen)) return out;
    const uint8_t flags = (uint8_t)screen[4];
    const bool globalFlag = flags & 0x80;
    const bool globalSort = flags & 0x08;
    const int globalSize = flags & 0x07;
    // A size field of n means 2 << n colours of 3 bytes: 7 gives 256 colours and 768 bytes.
    if (globalFlag && !get(3 * (size_t)(2 << globalSize), &globalTable)) return out;
    size_t splitBytes = 0;
    int pendingDelay = -1;  // the delay of the graphic control block before the next image
    while (pos < data.size()) {
        char c = data[pos++];
        if (c == ';') break;
        if (c == '!') {
            // An extension: its label, then its sub-blocks. Only a graphic
            // control block (label 249 whose first sub-block has 4 bytes)
            // carries a delay; bytes inside other blocks are never read as one.
            if (pos >= data.size()) break;
            const auto label = (uint8_t)data[pos++];
            std::string blocks;
            if (!subBlocks(&blocks)) break;
            if (label == 0xF9 && blocks.size() >= 6 && (uint8_t)blocks[0] == 4) {
                // Only a frame keeps its delay: blocks without a frame after
                // them (any number of them) time nothing.
                pendingDelay = (uint8_t)blocks[2] | (uint8_t)blocks[3] << 8;
                // The first control block is kept and written before every later frame, so its
                // transparency and disposal bits apply to them all. Its delay does not matter
                // there, as each frame's own goes into frameDelays.
                if (header.empty())
                    header = std::string("\x21\xF9\x04", 3) + blocks.substr(1, 4) + std::string(1, '\0');
            }
        } else if (c == ',') {
            std::string desc, table, lzw, image;
            if (!get(9, &desc)) break;
            const uint8_t dflags = (uint8_t)desc[8];
            const bool local = dflags & 0x80;
            const int size = local ? dflags & 0x07 : globalSize;
            // The sorted bit sits at 0x20 in an image descriptor but at 0x08 in the screen
            // descriptor, so it is carried over as a bool and set anew below.
            const bool sorted = local ? (dflags & 0x20) : globalSort;
            if (local && !get(3 * (size_t)(2 << size), &table)) break;
            if (!local) table = globalTable;
            if (!get(1, &lzw) || !subBlocks(&image)) break;
            std::string sd = screen;
            // A frame without any colour table does not claim one.
            sd[4] = (char)(table.empty() ? (flags & 0x70) : 0x80 + (sorted ? 8 : 0) + size + (flags & 0x70));
            // Of the image flags only interlacing (0x40) is kept: with the local table moved to
            // the front, its bit would make a decoder read picture data as colours.
            std::string frame = "GIF89a" + sd + table + header + "," + desc.substr(0, 8) +
                                std::string(1, (char)(dflags & 0x40)) + lzw + image + ";";
            // Every frame repeats the colour table and the header: a file of
            // many tiny frames must not grow into many times its size.
            if (out.frames.size() >= kMaxFrames || frame.size() > kMaxSplitBytes - splitBytes) {
                out.truncated = true;
                break;
            }
            splitBytes += frame.size();
            out.frames.push_back(std::move(frame));
            out.frameDelays.push_back(pendingDelay < 0 ? 0 : pendingDelay);
            // A delay belongs to the next image only; an image without a control block of its own
            // gets 0.
            pendingDelay = -1;
        }
        // Any other byte between blocks is skipped.
    }
    return out;
}

std::vector<std::shared_ptr<const platform::Image>> AnimatedGif::frameImages(const AnimatedGifFrames& split) {
    std::vector<std::shared_ptr<const platform::Image>> images;
    size_t pixels = 0;
    for (const auto& frame : split.frames) {
        auto image = platform::imageFromGIF(frame);
        // Stops at the first frame that fails instead of skipping it: image i must stay the
        // partner of frameDelays[i].
        if (!image) break;
        // Every frame is a whole screen of pixels: the animation as a whole is bounded too.
        const size_t n = (size_t)image->pixelWidth() * (size_t)image->pixelHeight();
        if (n > kMaxAnimationPixels - pixels) break;
        pixels += n;
        images.push_back(std::move(image));
    }
    return images;
}

// Gives a view that is already playing, or null when not even the first frame could be decoded.
std::shared_ptr<platform::ImageView> AnimatedGif::getAnimation(const AnimatedGifFrames& split) {
    auto images = frameImages(split);
    if (images.empty()) return nullptr;
    auto view = std::make_shared<platform::ImageView>(images.front());
    view->setAnimationImages(images);
    view->setAnimationDuration(split.duration());
    std::vector<double> seconds;
    // There can be fewer images than delays, since frameImages may stop early; the surplus delays
    // are left out.
    for (size_t i = 0; i < images.size() && i < split.frameDelays.size(); ++i)
        seconds.push_back(split.frameDelays[i] / 100.0);
    view->setAnimationFrameDurations(std::move(seconds));
    view->setAnimationRepeatCount(0);
    view->startAnimating();
    return view;
}

void GifAdversiteControl::setAnimationImage(const VoxAnimationImage& image) {
    // Stored before decoding, so a touch opens the link even when the picture cannot be shown.
    image_ = image;
    play(AnimatedGif::decodeFile(image.imageName), true);
}

// Plays the picture from the bundle, stretched over the whole view, and leaves the link in image_
// as it was.
void GifAdversiteControl::showDefault() {
    std::string path = platform::Bundle::main().pathForResource("2011-08-17-10-53-49", "gif", "voice");
    play(path.empty() ? AnimatedGifFrames{} : AnimatedGif::decodeFile(path), false);
}

// The old picture goes first, so a split without a usable frame leaves the view empty and
// imageView_ null.
void GifAdversiteControl::play(AnimatedGifFrames split, bool aspectFit) {
    if (imageView_) imageView_->removeFromSuperview();
    animation_ = std::move(split);
    imageView_ = AnimatedGif::getAnimation(animation_);
    if (!imageView_) return;
    const platform::Size box = bounds().size;
    platform::Rect frame{0, 0, box.width, box.height};
    const platform::Size picture = imageView_->image()->size();
    if (aspectFit && picture.width > 0 && picture.height > 0 && box.width > 0 && box.height > 0) {
        // Relatively wider than the view: the full width, centred vertically;
        // else the full height, centred horizontally.
        if (picture.width / picture.height > box.width / box.height) {
            // A 300 x 100 picture in a 200 x 100 view becomes 200 wide and 66.7 high, 16.7 from
            // the top.
            const double h = box.width * picture.height / picture.width;
            frame = {0, (box.height - h) / 2, box.width, h};
        } else {
            // A 100 x 100 picture in the same view keeps its size and starts at x = 50.
            const double w = box.height * picture.width / picture.height;
            frame = {(box.width - w) / 2, 0, w, box.height};
        }
    }
    imageView_->setFrame(frame);
    addSubview(imageView_);
}

void GifAdversiteControl::touchesBegan(const std::vector<platform::Touch>& touches) {
    if (!image_.link.empty()) platform::Application::shared().openURL(image_.link);
    platform::View::touchesBegan(touches);
}
