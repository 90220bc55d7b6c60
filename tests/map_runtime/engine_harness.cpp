/*
 * Sets up a running engine for tests, pumps its messages and records what the handlers get. A post
 * raises a notification, whose observer queues a dispatch on the main run loop; the dispatch leads
 * to EngineProc or UiProc, which find the harness through g_current. Timer messages reach
 * EngineProc on the timer thread instead, so the records, the counter and the handler are guarded
 * by mutex_. As g_current and the engine's global object are process-wide, one harness at a time
 * can be alive.
 */
#include "tests/map_runtime/engine_harness.h"

#include <atomic>

#include "map/engine/runtime/vfile.h"
#include "map/engine/runtime/vstring.h"
#include "platform/foundation/device.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"

namespace mapengine::testing {

namespace {

// The handlers get no context; they find the running harness here.
std::atomic<EngineHarness*> g_current{nullptr};

CVString FromUtf8(const std::string& s) {
    // One unit per UTF-8 byte is enough, since no sequence gives more 16-bit units than it has
    // bytes: four bytes give two. The extra unit is for the ending zero.
    std::vector<unsigned short> units(s.size() + 1, 0);
    MultiByteToWide(kCodePageUtf8, s.c_str(), -1, units.data());
    return CVString(units.data());
}

}  // namespace

int InitScreenMetrics() {
    const double scale = platform::Device::screenScale();
    // Points become pixels: 320 points at scale 2 give 640.
    const int width = static_cast<int>(platform::Device::screenWidth() * scale);
    const int height = static_cast<int>(platform::Device::screenHeight() * scale);
    const int dpi = scale >= 2 ? 326 : 163;
    SetScreenMetrics(width, height, dpi, dpi);
    return width;
}

void InitAppPaths() {
    // Both paths need the closing "/". The harness cuts the data path after its last separator,
    // and without one at the end it would lose the Caches folder itself.
    SetModulePath(FromUtf8(platform::documentsDirectory() + "/").GetData());
    SetDataPath(FromUtf8(platform::cachesDirectory() + "/").GetData());
}

namespace {

std::vector<unsigned short> SavedPath(int (*get)(unsigned short*, int)) {
    // The call without a buffer gives the length, and one more unit holds the ending zero, so a
    // path of length 0 still gives a valid empty text.
    std::vector<unsigned short> path(static_cast<std::size_t>(get(nullptr, 0)) + 1);
    get(path.data(), static_cast<int>(path.size()));
    return path;
}

}  // namespace

SavedAppPaths::SavedAppPaths() : module_(SavedPath(&GetModulePath)), data_(SavedPath(&GetDataPath)) {}

// The harness holds this object as its first member, so it is made before the constructor body
// changes the paths and goes after the destructor body has taken the engine down.
SavedAppPaths::~SavedAppPaths() {
    SetModulePath(module_.data());
    SetDataPath(data_.data());
}

EngineHarness::EngineHarness() {
    CreateMainGlobalMan();
    InitScreenMetrics();
    InitAppPaths();
    InitCodePages();

    // The SDK folder: the Caches path with "/" separators, cut after its last
    // "/", then "VururMapSdk/".
    unsigned short caches[512];
    GetDataPath(caches, 512);
    CVString folder(caches);
    folder.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    // "/home/Caches/" has its last "/" at index 12, so Left(13) keeps all of it. A path with a
    // file name at its end would lose just that name.
    folder = folder.Left(folder.ReverseFind('/') + 1);
    folder += "VururMapSdk/";
    if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
    char native[512];
    PathToNative(folder, native);
    sdkFolder_ = native;

    // What the engine root's Init does with its message system.
    queue_ = EngineNew<CMsgQueue>();
    // Published before the timer thread starts, and before a dispatch can run, as both look for
    // the queue through the global object.
    GetMainGlobalMan()->m_pMsgQueue = queue_;
    queue_->StartTimerThread();

    g_current = this;
    // EngineMsgDispatcher: one dispatch on the main thread per notification.
    dispatcher_ = platform::NotificationCenter::defaultCenter().addObserver(
        kNotificationEngineMessage, nullptr, [](const platform::Notification&) {
            platform::RunLoop::main().perform([] {
                // Looked up when the dispatch runs and not when it was queued, because the harness
                // may have been destroyed in between. For that reason the lambda captures nothing.
                EngineHarness* h = g_current.load();
                CVMainGlobalMan* man = GetMainGlobalMan();
                if (h == nullptr || man == nullptr || man->m_pMsgQueue == nullptr) return;
                {
                    // The lock is released before DispatchMessage, whose handlers take the same
                    // mutex in record. Holding it across the call would deadlock.
                    std::lock_guard<std::mutex> lock(h->mutex_);
                    ++h->dispatches_;
                }
                man->m_pMsgQueue->DispatchMessage();
            });
        });
}

EngineHarness::~EngineHarness() {
    // The order matters: with the observer removed no further dispatch is queued, and drain then
    // runs those already waiting while the queue and the global object still exist.
    Stop();
    platform::NotificationCenter::defaultCenter().removeObserver(dispatcher_);
    // Dispatches still queued find no harness and do nothing.
    g_current = nullptr;
    drain();
    // The timer thread goes before the queue and the global object it reads.
    queue_->StopTimerThread();
    GetMainGlobalMan()->m_pMsgQueue = nullptr;
    EngineDeleteArray(queue_);
    queue_ = nullptr;
    DestroyMainGlobalMan();
}

int EngineHarness::Start() {
    int r = queue_->SetMsgProc(&EngineProc, &UiProc);
    // This redraw reaches UiProc as well, so a test sees one message more than it posts itself.
    queue_->PostMessage(2, EMSG_REDRAW, 0, 0);
    return r;
}

void EngineHarness::Stop() {
    if (queue_ != nullptr) queue_->Stop();
}

void EngineHarness::setEngineHandler(std::function<int(unsigned, int, int)> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    engineHandler_ = std::move(fn);
}

bool EngineHarness::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return platform::RunLoop::main().runUntil(pred, timeout);
}

void EngineHarness::drain() {
    bool done = false;
    // The loop runs queued blocks in order, so once this marker has run, those queued before it
    // have run too.
    platform::RunLoop::main().perform([&done] { done = true; });
    platform::RunLoop::main().runUntil([&done] { return done; }, testsupport::kHangBound);
}

std::vector<HarnessMessage> EngineHarness::messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<HarnessMessage> EngineHarness::takeMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HarnessMessage> out;
    // The swap takes and empties the list under one lock, so a message recorded by another thread
    // is in this result or in the next, never lost between a copy and a clear.
    out.swap(messages_);
    return out;
}

int EngineHarness::dispatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dispatches_;
}

void EngineHarness::record(int queue, unsigned msg, int w, int l) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({queue, msg, w, l});
}

int EngineHarness::EngineProc(void*, unsigned msg, int w, int l) {
    EngineHarness* h = g_current.load();
    if (h == nullptr) return 0;
    h->record(1, msg, w, l);
    std::function<int(unsigned, int, int)> fn;
    {
        std::lock_guard<std::mutex> lock(h->mutex_);
        // Copied under the lock but called without it, so the handler may itself call messages()
        // or setEngineHandler. The message was recorded before, so the handler already finds it in
        // the list.
        fn = h->engineHandler_;
    }
    return fn ? fn(msg, w, l) : 0;
}

int EngineHarness::UiProc(void*, unsigned msg, int w, int l) {
    EngineHarness* h = g_current.load();
    if (h == nullptr) return 0;
    // Recorded before the switch, so messages answered with 0 can be checked too.
    h->record(2, msg, w, l);
    // The SDK consumes the messages it knows.
    switch (msg) {
        case EMSG_REDRAW:
        case EMSG_SEARCH_RESULT:
        case EMSG_LOCATION_UPDATE:
        case EMSG_SLIDE_STEP:
        case EMSG_ANIM_STEP:
        case EMSG_TRACK_STEP:
        case EMSG_ANIM_END:
        case EMSG_OFFLINE_STATE: return 1;
        default: return 0;
    }
}

}  // namespace mapengine::testing
