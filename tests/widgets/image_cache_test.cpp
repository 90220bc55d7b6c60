// The image disk cache and the image controls, against a local picture server.

#include "Classes/shell/widgets/image_cache.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/shell/widgets/decoded_image_cache.h"
#include "Classes/shell/widgets/image_load_pool.h"
#include "Classes/shell/widgets/my_ui_button.h"
#include "platform/foundation/thread.h"
#include "platform/ui/screen.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/allocation_meter.h"
#include "tests/widgets/widget_fixture.h"

namespace widgettest {
namespace {

using namespace platform;

// Tests loading pictures from URL to screen: the disk cache that fetches and keeps files, the pool
// whose threads run loads, the cache of decoded pictures, and the controls that show the result. A
// control hands its load to the pool, the bytes come from disk or the local server, and the
// outcome goes back to the main thread, so a test must let the pool finish and then drain the main
// loop before it looks. The load pool and the shared decoded cache outlive a single test, so the
// fixture sets them up and resets them around each one. The tests at the end work on a
// DecodedImageCache of their own and steer threads by hand.
class ImageCacheTest : public WidgetTest {
protected:
    ImageCacheTest() {
        // The handler reads png_ when a request comes in, so a test can serve another picture by
        // assigning png_ before it loads anything.
        server_.route("/img/", [this](const fakes::RecordedRequest&) {
            fakes::FakeReply r;
            r.body = png_;
            r.header("Content-Type", "image/png");
            return r;
        });
        server_.route("/broken", fakes::FakeReply::text("not a picture"));
        server_.route("/gone", [this](const fakes::RecordedRequest&) {
            // The body is a real picture, so a load that looked at the bytes and not at the status
            // would wrongly keep it.
            fakes::FakeReply r = fakes::FakeReply::text(png_, 404);
            return r;
        });
        // The controls hold the pool as a plain pointer shared by the whole class, so it has to be
        // taken back before pool_ is destroyed.
        AsyncImageView::setLoadPool(&pool_);
        DecodedImageCache::shared().clear();
        DecodedImageCache::shared().setByteLimit(DecodedImageCache::kDefaultByteLimit);
    }
    ~ImageCacheTest() override {
        // The destructor body runs before the members go, so no control can be given the dying
        // pool. The members then go in reverse order: the pool first, then the server, then the
        // picture bytes its handler reads.
        AsyncImageView::setLoadPool(nullptr);
        DecodedImageCache::shared().clear();
        DecodedImageCache::shared().setByteLimit(DecodedImageCache::kDefaultByteLimit);
    }

    size_t requestsTo(const std::string& path) {
        size_t n = 0;
        for (auto& r : server_.requests())
            if (r.target == path) ++n;
        return n;
    }
    std::string cacheFile(const std::string& url, const ImageCache& cache = ImageCache::standard()) {
        // Needs a URL that is not empty, since the name is taken without a check and the empty URL
        // has none. Both caches use this one folder and differ by file name.
        return joinPath(ImageCache::cacheFolder(), *cache.getFilenameFromUrl(url));
    }
    // Runs the pool's jobs, then what they handed to the main thread.
    void finishLoads() {
        // The order matters: draining first would miss results that jobs still running hand over
        // later.
        pool_.waitUntilIdle();
        drain();
    }

    std::string png_ = pngBytes(8, 6);
    fakes::HttpFake server_;
    ImageLoadPool pool_{4};
};

TEST_F(ImageCacheTest, NamesComeFromTheWholeUrlAndNeverFromItsParts) {
    const ImageCache& c = ImageCache::standard();
    EXPECT_FALSE(c.getFilenameFromUrl(""));
    // Chosen to trip a name made from parts of the URL: the same last component in two folders,
    // URLs that differ in the query alone, and endings such as "..", "." and "/" that mean
    // something to a file system.
    std::vector<std::string> urls = {"http://a.cn/p/logo.png",
                                     "http://a.cn/q/logo.png",
                                     "http://a.cn/logo.png?w=80",
                                     "http://a.cn/logo.png?w=81",
                                     "http://a.cn/..",
                                     "http://a.cn/.",
                                     "http://a.cn/",
                                     "http://a.cn/x?=../../etc"};
    // A set drops duplicates, so its size equals the number of URLs just when no two names are the
    // same.
    std::set<std::string> names;
    for (const auto& u : urls) {
        auto name = c.getFilenameFromUrl(u);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->size(), 64u) << u;
        EXPECT_EQ(name->find_first_not_of("0123456789abcdef"), std::string::npos) << u;
        names.insert(*name);
    }
    EXPECT_EQ(names.size(), urls.size()) << "two URLs never share a file";
    EXPECT_EQ(*ImageCache::mid().getFilenameFromUrl(urls[0]), "mid" + *c.getFilenameFromUrl(urls[0]));

    struct Case {
        const char* text;
        bool url;
    };
    // The scheme is compared without regard to case and needs its colon but no slashes: "https:"
    // counts, "http" does not.
    for (auto [text, url] :
         {Case{"http://a", true}, Case{"HTTPS://a", true}, Case{"Http:x", true}, Case{"https:", true},
          Case{"ftp://a", false}, Case{"httpx://a", false}, Case{"2012/photo.jpg", false}, Case{"http", false}})
        EXPECT_EQ(ImageCache::isURL(text), url) << text;
}

TEST_F(ImageCacheTest, DownloadsOnceThenServesTheKeptFile) {
    std::string url = server_.url("/img/logo.png");
    auto first = ImageCache::standard().getNSDataFromUrl(url);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->begin(), first->end()), png_);
    EXPECT_EQ(readFile(cacheFile(url)), png_);
    auto second = ImageCache::standard().getNSDataFromUrl(url);
    EXPECT_EQ(second, first);
    EXPECT_EQ(requestsTo("/img/logo.png"), 1u);
    // The other cache keeps its own copy.
    ImageCache::mid().getNSDataFromUrl(url);
    // The prefix in the file name keeps the two caches apart, so the file kept by the standard
    // cache does not spare the mid cache its own request.
    EXPECT_EQ(requestsTo("/img/logo.png"), 2u);
    EXPECT_TRUE(fileExists(cacheFile(url, ImageCache::mid())));
}

TEST_F(ImageCacheTest, AnEmptyCacheFileIsFetchedAgainAndReplaced) {
    std::string url = server_.url("/img/empty.png");
    // The cache has not been used in this test yet, so its folder may not exist.
    createDirectories(ImageCache::cacheFolder());
    writeFileAtomically(cacheFile(url), "");
    auto bytes = ImageCache::standard().getNSDataFromUrl(url);
    ASSERT_TRUE(bytes);
    // The file exists but is empty. Treating its presence alone as a hit would return no picture
    // for as long as the file stayed there.
    EXPECT_EQ(requestsTo("/img/empty.png"), 1u);
    EXPECT_EQ(fileSize(cacheFile(url)), png_.size());
}

TEST_F(ImageCacheTest, OnlySuccessfulPicturesAreKept) {
    // A refusal is no picture, whatever its body holds.
    std::string gone = server_.url("/gone");
    EXPECT_FALSE(ImageCache::standard().getNSDataFromUrl(gone));
    EXPECT_FALSE(fileExists(cacheFile(gone)));
    // A reply that is not a picture comes back once but is fetched again next time.
    std::string broken = server_.url("/broken");
    auto bytes = ImageCache::standard().getNSDataFromUrl(broken);
    // The caller gets the bytes and has to find out for itself that they do not decode; the cache
    // just declines to store them.
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(fileExists(cacheFile(broken)));
    ImageCache::standard().getNSDataFromUrl(broken);
    EXPECT_EQ(requestsTo("/broken"), 2u);
    // Nothing listens here: nothing, and no file.
    EXPECT_FALSE(ImageCache::standard().getNSDataFromUrl("http://127.0.0.1:1/x.png"));
}

TEST_F(ImageCacheTest, RelativePathsReadTheDcimFolderAndNeverLeaveIt) {
    createDirectories(joinPath(ImageCache::dcimFolder(), "2012"));
    writeFileAtomically(joinPath(ImageCache::dcimFolder(), "2012/photo.png"), png_);
    // A real, readable picture outside the folder, so the refusals below cannot come from a
    // missing file.
    writeFileAtomically(home_.file("Documents/secret.png"), png_);
    EXPECT_EQ(ImageCache::standard().getNSDataFromUrl("2012/photo.png")->size(), png_.size());
    EXPECT_FALSE(ImageCache::standard().getNSDataFromUrl("../secret.png"));
    // Goes down into an existing folder before climbing out, which a check of the first path
    // component alone would let through.
    EXPECT_FALSE(ImageCache::standard().getNSDataFromUrl("2012/../../secret.png"));
    EXPECT_FALSE(ImageCache::standard().getNSDataFromUrl(home_.file("Documents/secret.png")));
    EXPECT_FALSE(ImageCache::standard().getNSDataFromUrl("2012/missing.png"));
    EXPECT_FALSE(ImageCache::standard().getNSDataFromUrl(" \t"));
    // Text that is no URL is settled on disk; neither the refused nor the missing paths turn into
    // requests.
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ImageCacheTest, ConcurrentLoadsOfOneUrlLeaveOneWholeFile) {
    std::string url = server_.url("/img/shared.png");
    std::vector<std::thread> threads;
    std::atomic<int> whole{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto b = ImageCache::standard().getNSDataFromUrl(url);
            // Counts a thread only when it got every byte, so a file read while another thread was
            // still writing it would show up here.
            if (b && std::string(b->begin(), b->end()) == png_) ++whole;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(whole.load(), 8);
    EXPECT_EQ(readFile(cacheFile(url)), png_);
    // Several threads may fetch at the same time, so the number of requests is left unchecked;
    // what counts is one complete file at the end.
    EXPECT_EQ(listDirectory(ImageCache::cacheFolder())->size(), 1u) << "no temporary file is left behind";
}

TEST_F(ImageCacheTest, DetailCopiesAndReplacingAnAvatar) {
    png_ = pngBytes(640, 480);
    std::string url = server_.url("/img/big.png");
    auto detail = ImageCache::standard().getImgDetailNSDataFromUrl(url);
    ASSERT_TRUE(detail);
    auto img = Image::fromData(*detail);
    ASSERT_TRUE(img);
    // 640 x 480 is halved in both directions, so the aspect is kept.
    EXPECT_EQ(img->size(), (Size{320, 240}));
    EXPECT_TRUE(fileExists(cacheFile(url)));
    // The second call gives the same bytes from what is on disk; the request count below stays at
    // one.
    EXPECT_EQ(ImageCache::standard().getImgDetailNSDataFromUrl(url), detail);
    EXPECT_EQ(requestsTo("/img/big.png"), 1u);

    std::string next = server_.url("/img/next.png");
    // The second argument names the picture being replaced: its file goes once the new one is
    // asked for.
    ImageCache::standard().downloadImage(next, url);
    EXPECT_FALSE(fileExists(cacheFile(url)));
    EXPECT_TRUE(fileExists(cacheFile(next)));
    ImageCache::standard().downloadImage(next);  // already there: not fetched again
    EXPECT_EQ(requestsTo("/img/next.png"), 1u);
}

class Watcher : public AsyncImageViewDelegate {
public:
    int calls = 0;
    std::vector<int> spinnersLeft;
    void loadImageDidCallBack(AsyncImageView& v) override {
        ++calls;
        int n = 0;
        // Adds one for each spinner still on the control while the callback runs, which shows
        // whether the load took its own away before telling.
        for (auto& s : v.subviews()) n += s->tag() == AsyncImageView::kSpinnerTag;
        spinnersLeft.push_back(n);
    }
};

TEST_F(ImageCacheTest, ControlShowsPlaceholderThenPictureAndTellsItsDelegate) {
    auto wide = std::make_shared<AsyncImageView>(Rect{10, 10, 120, 120});
    auto small = std::make_shared<AsyncImageView>(Rect{10, 140, 60, 60});
    window_->addSubview(wide);
    window_->addSubview(small);
    // The placeholder depends on the control's size: 120 points get the large head, 60 the small
    // one.
    EXPECT_EQ(wide->image()->name(), "head_l.png");
    EXPECT_EQ(small->image()->name(), "head_s.png");
    EXPECT_EQ(wide->backgroundColor(), Color::white());
    auto watcher = std::make_shared<Watcher>();
    wide->setDelegate(watcher);
    int taps = 0;
    wide->addAction([&](Control&) { ++taps; }, ControlEventTouchUpInside);

    wide->loadImage("");
    EXPECT_EQ(wide->viewWithTag(AsyncImageView::kSpinnerTag), nullptr) << "the empty text starts nothing";

    wide->loadImage(server_.url("/img/a.png"));
    // The spinner is there as soon as loadImage returns. The result cannot replace it before the
    // main loop is drained, so this check does not race with the pool.
    EXPECT_NE(wide->viewWithTag(AsyncImageView::kSpinnerTag), nullptr);
    std::string shown = outline();
    // The outline names a picture by what it shows: the placeholder, then the picture.
    EXPECT_NE(shown.find("@1 image head_l.png"), std::string::npos) << shown;
    finishLoads();
    EXPECT_EQ(wide->viewWithTag(AsyncImageView::kSpinnerTag), nullptr);
    EXPECT_EQ(wide->image()->size(), (Size{8, 6}));
    shown = outline();
    EXPECT_NE(shown.find("@1 image 8x6"), std::string::npos) << shown;
    // One call in total: the empty text above started no load and so told nobody.
    EXPECT_EQ(watcher->calls, 1);
    // A person taps the picture by its number.
    EXPECT_TRUE(driver_.tap(std::static_pointer_cast<View>(wide)));
    EXPECT_EQ(taps, 1);
}

TEST_F(ImageCacheTest, AFailedLoadShowsTheFallbackAndStillTells) {
    auto view = std::make_shared<AsyncImageView>(Rect{0, 0, 80, 80});
    window_->addSubview(view);
    auto watcher = std::make_shared<Watcher>();
    view->setDelegate(watcher);
    view->loadImage(server_.url("/gone"));
    finishLoads();
    EXPECT_EQ(view->image()->name(), "thumbnail.png");
    EXPECT_EQ(watcher->calls, 1);
    // Bytes that are no picture show none.
    view->loadImage(server_.url("/broken"));
    finishLoads();
    // A failed fetch and bytes that do not decode end differently: the first shows the fallback,
    // the second no picture at all.
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_EQ(watcher->calls, 2);
    // A load no thread could be started for fails as any other does.
    ImageLoadPool stopped(1);
    AsyncImageView::setLoadPool(&stopped);
    // The pool has not started a thread yet, so its first load runs into the refusal. Setting the
    // count back to 0 keeps later thread starts unaffected.
    platform::refuseNextThreadStarts(1);
    view->loadImage(server_.url("/img/refused.png"));
    platform::refuseNextThreadStarts(0);
    EXPECT_EQ(watcher->calls, 2) << "told before the load's turn on the main loop";
    drain();
    // Points the controls back at the fixture's pool before the ASSERT, which may leave the test
    // and destroy the local pool.
    AsyncImageView::setLoadPool(&pool_);
    ASSERT_NE(view->image(), nullptr) << "the load never ended";
    EXPECT_EQ(view->image()->name(), "thumbnail.png");
    EXPECT_EQ(view->viewWithTag(AsyncImageView::kSpinnerTag), nullptr);
    EXPECT_EQ(watcher->calls, 3);
}

TEST_F(ImageCacheTest, TwoLoadsAddTwoSpinnersAndEachResultTakesOne) {
    auto view = std::make_shared<addImage>(Rect{0, 0, 80, 80});
    window_->addSubview(view);
    // With a single thread the first load ends before the second, so the counts below come in a
    // fixed order.
    ImageLoadPool one(1);  // in order, one after the other
    AsyncImageView::setLoadPool(&one);
    view->loadImage(server_.url("/img/1.png"));
    view->loadImage(server_.url("/img/2.png"));
    int spinners = 0;
    for (auto& s : view->subviews()) spinners += s->tag() == AsyncImageView::kSpinnerTag;
    EXPECT_EQ(spinners, 2);
    auto watcher = std::make_shared<Watcher>();
    // Setting the delegate after starting the loads is early enough, because callbacks wait for
    // the main loop to be drained.
    view->setDelegate(watcher);
    one.waitUntilIdle();
    drain();
    AsyncImageView::setLoadPool(&pool_);
    // Each result removes its own spinner before the delegate is told: one is left at the first
    // call, none at the second.
    EXPECT_EQ(watcher->spinnersLeft, (std::vector<int>{1, 0}));
    // addImage keeps its pictures in the "mid" cache.
    EXPECT_TRUE(fileExists(cacheFile(server_.url("/img/1.png"), ImageCache::mid())));
    EXPECT_FALSE(fileExists(cacheFile(server_.url("/img/1.png"))));
}

TEST_F(ImageCacheTest, ADestroyedControlGetsNoCallback) {
    auto watcher = std::make_shared<Watcher>();
    std::weak_ptr<AsyncImageView> weak;
    {
        auto view = std::make_shared<AsyncImageView>(Rect{0, 0, 80, 80});
        weak = view;
        window_->addSubview(view);
        view->setDelegate(watcher);
        view->loadImage(server_.url("/img/late.png"));
        // The window held the other reference. Without it the local one is the last, and the
        // control goes at the end of the block while its load is still pending.
        view->removeFromSuperview();
    }
    EXPECT_TRUE(weak.expired()) << "a pending load does not keep the control";
    // The load itself still runs to its end; its result finds no control and is dropped.
    finishLoads();
    EXPECT_EQ(watcher->calls, 0);
}

TEST_F(ImageCacheTest, FiftyLoadsShareFourThreads) {
    auto watcher = std::make_shared<Watcher>();
    std::vector<std::shared_ptr<AsyncImageView>> views;
    for (int i = 0; i < 50; ++i) {
        auto v = std::make_shared<AsyncImageView>(Rect{0, 0, 40, 40});
        v->setDelegate(watcher);
        window_->addSubview(v);
        // Fifty different URLs, so no load can be answered by the file or the decoded picture of
        // another.
        v->loadImage(server_.url("/img/logo" + std::to_string(i) + ".png"));
        views.push_back(v);
    }
    finishLoads();
    EXPECT_EQ(watcher->calls, 50);
    EXPECT_LE(pool_.startedThreads(), 4u);
    for (auto& v : views) EXPECT_EQ(v->image()->size(), (Size{8, 6}));
}

TEST_F(ImageCacheTest, ControlsShowingOnePictureShareOneCopyAtTheirSize) {
    png_ = pngBytes(1000, 750);
    const std::string url = server_.url("/img/big.png");
    std::vector<std::shared_ptr<AsyncImageView>> photos, avatars;
    for (int i = 0; i < 6; ++i) {
        photos.push_back(std::make_shared<AsyncImageView>(Rect{double(i) * 50, 0, 70, 70}));
        avatars.push_back(std::make_shared<AsyncImageView>(Rect{double(i) * 50, 100, 34, 34}));
    }
    for (auto* group : {&photos, &avatars})
        for (auto& v : *group) {
            window_->addSubview(v);
            v->loadImage(url);
        }
    // Waits without draining, so the decoding is over before the meter starts and what it measures
    // is the main thread's part alone.
    pool_.waitUntilIdle();
    {
        // The main thread only puts the pictures in place: it decodes nothing.
        testsupport::AllocationMeter meter;
        drain();
        if (testsupport::AllocationMeter::available()) {
            // One full decode would take 1000 * 750 * 4 bytes, about 3 MB, far over this limit, so
            // even a single decode on the main thread would show.
            EXPECT_LT(meter.peakBytes(), 256u << 10);
        }
    }
    for (auto* group : {&photos, &avatars})
        for (auto& v : *group) EXPECT_EQ(v->image(), group->front()->image()) << "one copy per picture and size";
    // Each at the smallest size covering its control's pixels (a 2x screen), aspect kept.
    ASSERT_EQ(Screen::scale(), 2);
    const auto photo = photos.front()->image(), avatar = avatars.front()->image();
    ASSERT_TRUE(photo && avatar);
    // 70 points are 140 pixels. The shorter side must cover them, so 750 shrinks to 140 and 1000
    // to 186.7, rounded up to 187. For the avatar 34 points are 68 pixels, which gives 90.7 and so
    // 91.
    EXPECT_EQ(std::make_pair(photo->pixelWidth(), photo->pixelHeight()), std::make_pair(187, 140));
    EXPECT_EQ(std::make_pair(avatar->pixelWidth(), avatar->pixelHeight()), std::make_pair(91, 68));
    // Twelve controls cost two pictures: (26180 + 6188) pixels at 4 bytes are 129472 bytes.
    EXPECT_EQ(DecodedImageCache::shared().keptBytes(), (187u * 140 + 91 * 68) * 4);
}

TEST_F(ImageCacheTest, TheCacheOfPicturesKeepsItsBoundAndStillSharesWhatIsShown) {
    const size_t one = 8 * 6 * 4;
    // One picture is 192 bytes, so the limit of 384 holds exactly two of the five loaded below.
    DecodedImageCache::shared().setByteLimit(2 * one);
    std::vector<std::shared_ptr<AsyncImageView>> views;
    for (int i = 0; i < 5; ++i) {
        views.push_back(std::make_shared<AsyncImageView>(Rect{0, 0, 40, 40}));
        window_->addSubview(views.back());
        views.back()->loadImage(server_.url("/img/" + std::to_string(i) + ".png"));
    }
    finishLoads();
    EXPECT_EQ(DecodedImageCache::shared().keptBytes(), 2 * one);
    // The first picture left the cache, but its control still shows it: a new
    // control showing it gets that very copy.
    auto again = std::make_shared<AsyncImageView>(Rect{0, 0, 40, 40});
    window_->addSubview(again);
    again->loadImage(server_.url("/img/0.png"));
    finishLoads();
    // Compares pointers: an equal picture decoded a second time would fail here.
    EXPECT_EQ(again->image(), views.front()->image());
    EXPECT_LE(DecodedImageCache::shared().keptBytes(), 2 * one);
    // A control of another size decodes its own (4 x 3 pixels on the 2x screen).
    auto wide = std::make_shared<AsyncImageView>(Rect{0, 0, 2, 1.5});
    window_->addSubview(wide);
    wide->loadImage(server_.url("/img/0.png"));
    finishLoads();
    ASSERT_TRUE(wide->image());
    EXPECT_EQ(wide->image()->pixelWidth(), 4);
}

TEST(DecodedImageCacheTest, OneDecodeServesEveryLoadThatAsksWhileItRuns) {
    DecodedImageCache cache;
    const DecodedImageCache::Key key{"/pictures/a", 10, 10};
    std::mutex m;
    std::condition_variable cv;
    bool started = false, release = false;
    std::atomic<int> decodes{0};
    std::vector<DecodedImageCache::Picture> got(3);
    std::atomic<int> delivered{0};
    auto decode = [&]() -> DecodedImageCache::Result {
        ++decodes;
        std::unique_lock lock(m);
        started = true;
        // Signals that the decode has begun, then blocks in it. The wait gives up the mutex, so
        // the test thread can take it to look at started and later to set release.
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return Image::fromPixels(1, 1, {1, 2, 3, 4});
    };
    auto doneFor = [&](int i) {
        // The index is captured by value because the callback runs after doneFor has returned.
        return [&, i](const DecodedImageCache::Result& r) {
            got[i] = r.value_or(nullptr);
            ++delivered;
        };
    };
    std::thread first([&] { cache.load(key, decode, doneFor(0)); });
    {
        std::unique_lock lock(m);
        // The first load must own the decode before the others ask. Otherwise the load below could
        // start it on this thread, which would then wait for a release that it alone can give.
        cv.wait(lock, [&] { return started; });
    }
    // These return at once: their callbacks wait behind the running decode.
    cache.load(key, decode, doneFor(1));
    std::thread third([&] { cache.load(key, decode, doneFor(2)); });
    // The join comes back while the decode is still blocked, which proves that a queued load
    // returns without waiting for it.
    third.join();
    EXPECT_EQ(delivered.load(), 0);
    {
        std::lock_guard lock(m);
        // Set under the mutex, so the change cannot fall between the waiter's check and its sleep
        // and be missed.
        release = true;
    }
    cv.notify_all();
    first.join();
    EXPECT_EQ(decodes.load(), 1);
    // Joining the first thread is enough: the load that decodes also runs the callbacks queued
    // behind it before it returns.
    ASSERT_EQ(delivered.load(), 3);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[2], got[0]);
    EXPECT_EQ(cache.find(key), got[0]);
    // A failed decode is not kept: the next load tries again.
    const DecodedImageCache::Key broken{"/pictures/b", 10, 10};
    // A plain int will do here. With no decode running for the key, load decodes and answers on
    // the calling thread before it returns.
    int tries = 0;
    for (int i = 0; i < 2; ++i)
        cache.load(
            broken, [&]() -> DecodedImageCache::Result { return ++tries, DecodedImageCache::Picture(); },
            [](const DecodedImageCache::Result& r) { EXPECT_TRUE(r && !*r); });
    EXPECT_EQ(tries, 2);
}

TEST(DecodedImageCacheTest, ADecodeThatThrowsStillAnswersEveryLoadQueuedBehindIt) {
    DecodedImageCache cache;
    const DecodedImageCache::Key key{"/pictures/thrown", 10, 10};
    HeldWork held;
    // Counted from two threads: the callbacks of the first load and of the queued one may run on
    // the first thread, the later one on this thread.
    std::atomic<int> answered{0}, nothing{0};
    auto done = [&](const DecodedImageCache::Result& r) {
        ++answered;
        if (!r) ++nothing;
    };
    std::atomic<bool> escaped{false};
    std::thread first([&] {
        try {
            cache.load(
                key,
                [&]() -> DecodedImageCache::Result {
                    held.hold();
                    throw std::runtime_error("corrupt picture");
                },
                done);
        } catch (const std::exception&) {
            escaped = true;
        }
    });
    // The decode must be running before the next load, so that this load is queued and not the one
    // that decodes.
    held.awaitStart();
    cache.load(
        key, [] { return DecodedImageCache::Result(); }, done);  // queued behind the decode
    held.release();
    first.join();
    // The exception ends inside load. Had it left the thread function uncaught, it would have
    // ended the whole program, hence the catch above.
    EXPECT_FALSE(escaped.load());
    EXPECT_EQ(answered.load(), 2) << "the load that threw and the one queued behind it are both answered";
    // A decode that throws is answered with an empty result, which differs from a result holding a
    // null picture, as the failed decode in the test before gives.
    EXPECT_EQ(nothing.load(), 2);
    // Nothing is left pending: the next load decodes anew and is answered.
    int decodes = 0;
    cache.load(
        key,
        [&] {
            return ++decodes, DecodedImageCache::Result(Image::fromPixels(1, 1, {1, 2, 3, 4}));
        },
        done);
    // If the failed decode had stayed registered as running, this load would queue behind it and
    // neither count would move.
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(answered.load(), 3);
    EXPECT_TRUE(cache.find(key));
}

TEST(DecodedImageCacheTest, AForgetDuringADecodeKeepsNothingOfIt) {
    DecodedImageCache cache;
    const DecodedImageCache::Key key{"/pictures/replaced", 10, 10};
    // Two pictures with different pixels stand for the file before and after its replacement; the
    // checks compare pointers, so it is clear which decode each load was answered from.
    const auto before = Image::fromPixels(1, 1, {1, 1, 1, 1});
    const auto after = Image::fromPixels(1, 1, {2, 2, 2, 2});
    HeldWork held;
    DecodedImageCache::Picture gotByFirst, gotByQueued, gotAfterForget;
    std::thread first([&] {
        cache.load(
            key,
            [&]() -> DecodedImageCache::Result {
                held.hold();
                return before;  // made from the file as it was
            },
            [&](const DecodedImageCache::Result& r) { gotByFirst = r.value_or(nullptr); });
    });
    held.awaitStart();
    // Asked before the forget: it shares the running decode.
    cache.load(
        key, [] { return DecodedImageCache::Result(); },
        [&](const DecodedImageCache::Result& r) { gotByQueued = r.value_or(nullptr); });
    // Takes the source alone, without the size in the key, as replacing a file makes its pictures
    // out of date whatever their size.
    cache.forget(key.source);  // the file is replaced while the old one is decoded
    // Asked after the forget: decodes the new file itself, not waiting for the old decode.
    int decodes = 0;
    cache.load(
        key, [&]() -> DecodedImageCache::Result { return ++decodes, after; },
        [&](const DecodedImageCache::Result& r) { gotAfterForget = r.value_or(nullptr); });
    // The old decode is still held at this point. A load queued behind it would not have decoded
    // or been answered yet.
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(gotAfterForget, after);
    held.release();
    first.join();
    // Loads asked before the forget still get the old picture. They are answered, but their result
    // must not enter the cache.
    EXPECT_EQ(gotByFirst, before);
    EXPECT_EQ(gotByQueued, before);
    // Checked after the old decode has finished, the moment at which it could have overwritten the
    // newer entry.
    EXPECT_EQ(cache.find(key), after) << "the old decode's picture is not kept over the new one";
    cache.clear();
    EXPECT_FALSE(cache.find(key));
}

TEST_F(ImageCacheTest, APhotoButtonCarriesItsRecordAndDropsItsSubviews) {
    auto button = std::make_shared<MyUIButton>();
    button->photoid = "17";
    button->bigphotourl = "http://a.cn/big.jpg";
    button->addSubview(std::make_shared<View>());
    button->addSubview(std::make_shared<View>());
    // Removes the views alone; the record fields set on the button stay as they were.
    button->removeAllSubviews();
    EXPECT_TRUE(button->subviews().empty());
    EXPECT_EQ(button->photoid, "17");
}

}  // namespace
}  // namespace widgettest
