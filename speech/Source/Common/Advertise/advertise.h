#pragma once
// The tips the voice-input dialog shows while it listens and waits: the data
// model and its archive "advertiseData.plist", the manager that supplies the
// stored or built-in tips, the rotating tips line, the sentence with a link,
// the animated picture and the decoder that splits an animated GIF into its
// frames. Views and the manager's readers are used on the main thread; the
// manager's data is locked, since a download stores it from its own thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "speech/Source/Common/Advertise/download_advertise_engine.h"

// ---- manager ----------------------------------------------------------------

class AdvertiseManager : public DownLoadAdvertiseEngineDelegate, public std::enable_shared_from_this<AdvertiseManager> {
public:
    // The shared manager, made on first use (and again after unInit).
    static std::shared_ptr<AdvertiseManager> instance();
    static void unInit();
    // The process-wide stop of "voice tips": a download under way is
    // abandoned and its worker joined.
    static void stopDownloads();

    // The archive's tips on the first call after the manager was made (or
    // after a failed download), else the built-in ones; the same data after.
    std::shared_ptr<VoxAdvertiseData> getAdvertiseData();
    static std::shared_ptr<VoxAdvertiseData> getDefaultAdvertiseData();
    static std::string getAdvertiseFileName();
    bool readDataFromFile();
    void storeDataToFile(const VoxAdvertiseData& data);
    void setParam(const std::string& param);

    void downLoadSuccess(DownLoadAdvertiseEngine&, const VoxAdvertiseData& data) override;
    void downLoadFail(DownLoadAdvertiseEngine&) override;
    void versionNotChange(DownLoadAdvertiseEngine&) override {}

    AdvertiseManager();

private:
    std::mutex mutex_;
    std::shared_ptr<VoxAdvertiseData> data_;  // guarded by mutex_
    bool firstStart_ = true;                  // guarded by mutex_
    std::unique_ptr<DownLoadAdvertiseEngine> engine_;
};

// ---- views ------------------------------------------------------------------

class AdvertiseItem : public platform::Label {
public:
    explicit AdvertiseItem(const platform::Rect& frame);
    std::string className() const override { return "AdvertiseItem"; }
};

// Tip texts, one at a time, each for the show time, in their order, over and over.
class AdvertiseControl : public platform::View {
public:
    explicit AdvertiseControl(const platform::Rect& frame) : platform::View(frame) {}
    ~AdvertiseControl() override;
    std::string className() const override { return "AdvertiseControl"; }
    void addAdvertiseItem(const std::string& text);
    void clearAdvertiseItem();
    void setEveryAdvertiseShowTime(double seconds) { showTime_ = seconds; }
    void start();
    void stop();
    void startAnimation();
    // The tip on show (subview 0), or "".
    std::string visibleText() const;

private:
    std::vector<std::shared_ptr<AdvertiseItem>> items_;
    size_t index_ = 0;
    double showTime_ = 3;
    std::shared_ptr<platform::Timer> timer_;
};

// One sentence whose link text is underlined and opens its page when touched.
class RegulateAdversiteControl : public platform::View {
public:
    explicit RegulateAdversiteControl(const platform::Rect& frame);
    std::string className() const override { return "RegulateAdversiteControl"; }
    void setLinksArray(std::vector<VoxAdLinks> links);
    void refresh();
    void randAdLinksFromArray();
    // Lays the current link out into its head, link and tail texts.
    void layoutLink();
    void touchesBegan(const std::vector<platform::Touch>& touches) override;
    const platform::Rect& linkRect() const { return linkRect_; }
    const VoxAdLinks* currentLink() const { return current_ < links_.size() ? &links_[current_] : nullptr; }

protected:
    void prepareSubviews() override;

private:
    std::vector<VoxAdLinks> links_;
    size_t current_ = SIZE_MAX;
    platform::Rect linkRect_;
    std::shared_ptr<platform::Label> head_, link_, tail_;
};

// An animated GIF split into single-frame GIF files with their delays.
struct AnimatedGifFrames {
    std::vector<std::string> frames;
    // Hundredths of a second: the delay of the last graphic control block
    // before each frame (0 without one).
    std::vector<int> frameDelays;
    bool truncated = false;  // frames were left out at the bounds below
    // The frames' delays together, in seconds, at most an hour.
    static constexpr int64_t kMaxDurationHundredths = 360000;
    double duration() const;
};

class AnimatedGif {
public:
    // Bounds of a split: at most this many frames, and this many bytes of
    // frame files together (each repeats the colour table and header). The
    // frames up to a bound are kept.
    static constexpr size_t kMaxFrames = 512;
    static constexpr size_t kMaxSplitBytes = 32u << 20;
    // At most 16 MiB of GIF are read; a file that cannot be read has no frames.
    static AnimatedGifFrames decodeFile(const std::string& path);
    // Walks the GIF's blocks: extensions by their sub-blocks, images by their
    // descriptor, colour table and data; a cut file keeps the whole frames before the cut.
    static AnimatedGifFrames decodeGIF(const std::string& data);
    // The frames as pictures, up to the first one that cannot be read and at
    // most kMaxAnimationPixels pixels together.
    static constexpr size_t kMaxAnimationPixels = 16u << 20;
    static std::vector<std::shared_ptr<const platform::Image>> frameImages(const AnimatedGifFrames& split);
    // An image view that plays the frames for ever (the first frame as its
    // image, sized to it), each for its own delay; nothing without frames.
    static std::shared_ptr<platform::ImageView> getAnimation(const AnimatedGifFrames& split);
};

// The animated picture of the waiting view; it opens its page when touched.
class GifAdversiteControl : public platform::View {
public:
    explicit GifAdversiteControl(const platform::Rect& frame) : platform::View(frame) {}
    std::string className() const override { return "GifAdversiteControl"; }
    // Plays the image's GIF file fitted into the view, keeping its aspect.
    void setAnimationImage(const VoxAnimationImage& image);
    // Plays the bundle's own tips animation over the whole view.
    void showDefault();
    void touchesBegan(const std::vector<platform::Touch>& touches) override;
    const AnimatedGifFrames& animation() const { return animation_; }
    // The view playing the frames, or nothing.
    std::shared_ptr<platform::ImageView> imageView() const { return imageView_; }

private:
    void play(AnimatedGifFrames split, bool aspectFit);

    VoxAnimationImage image_;
    AnimatedGifFrames animation_;
    std::shared_ptr<platform::ImageView> imageView_;
};
