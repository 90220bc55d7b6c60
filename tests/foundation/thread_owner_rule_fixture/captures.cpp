// Thread starts whose functions decide whether a comment is needed. A start
// that must name its case ends with "// flagged"; the others must not be
// reported. The check reads what the compiler sees, so this file compiles.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"
#include "speech/Source/other/worker_set.h"

using platform::RestartableThread;
using platform::startThread;
using Run = RestartableThread::Run;

namespace {

struct Shared {
    void work() {}
    void serve(Run&) {}
};

// Holds a raw pointer to what another owns: copying it copies the pointer.
struct Parent {
    Shared* parent = nullptr;
};
struct Wrapped {
    std::vector<Parent> parents;
};

void listen(Shared&) {}
void serveAlone(Run&) {}

class Owner {
public:
    void explicitThis();
    void reachedLater();
    void pointers();
    void held();
    void forwarded();

private:
    void work(int = 0) {}
    void serve(Run&) {}

    platform::ThreadHandle thread_;
    std::unique_ptr<RestartableThread> body_;
    VoxWorkerSet workers_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<Owner> owner_;
    Shared* raw_ = nullptr;  // a raw owner pointer kept as a member
    Wrapped wrapped_;
    std::function<void()> job_;
    std::deque<RestartableThread> crew_;
    std::optional<RestartableThread> spare_;
    int member_ = 0;
};

void Owner::explicitThis() {
    int n = 1;
    int m = 2;
    thread_ = startThread("a", [this] { work(); });               // flagged
    thread_ = startThread("b", [&] { work(); });                  // flagged
    thread_ = startThread("c", [=] { work(); });                  // flagged
    thread_ = startThread("d", [&, n] { work(n); });              // flagged
    thread_ = startThread("e", [n, &m] { m = n; });               // flagged
    thread_ = startThread("f", [self = this] { self->work(); });  // flagged
    workers_.start("g", [this] { work(); });                      // flagged
    thread_ = startThread(                                        // flagged
        "h", [this] { work(); });
    thread_ = startThread("bind", std::bind(&Owner::work, this, 1));                   // flagged
    body_ = std::make_unique<RestartableThread>("l", [this](const Run&) { work(); });  // flagged
}

// What the function holds is its type, wherever it was written.
void Owner::reachedLater() {
    auto stored = [this] { work(); };
    thread_ = startThread("stored", stored);  // flagged
    auto moved = [this] { work(); };
    thread_ = startThread("moved", std::move(moved));  // flagged
    thread_ = startThread("below", [shared = shared_,  // flagged
                                                       // what it copies, and three lines below
                                                       // the start, the owner:
                                    self = this, n = member_, copies = wrapped_.parents.size()] {
        self->work();
        (void)shared;
        (void)n;
        (void)copies;
    });
    thread_ = startThread("kept", [p = raw_] { p->work(); });      // flagged
    thread_ = startThread("nested", [w = wrapped_] { (void)w; });  // flagged
    thread_ = startThread("job", job_);                            // flagged
    thread_ = startThread("job copy", [job = job_] { job(); });    // flagged
    std::vector<int> values{1, 2};
    thread_ = startThread("iterator", [at = values.begin()] { (void)*at; });  // flagged
    std::function<void()> local = [shared = shared_] { shared->work(); };
    thread_ = startThread("erased", local);  // flagged
}

void Owner::pointers() {
    Shared* self = owner_ ? shared_.get() : nullptr;
    body_ = std::make_unique<RestartableThread>("i", [self](Run& run) { self->serve(run); });           // flagged
    body_ = std::make_unique<RestartableThread>("j", [p = &member_](Run&) { ++*p; });                   // flagged
    body_ = std::make_unique<RestartableThread>("k", [p = owner_.get()](Run& run) { p->serve(run); });  // flagged
    auto made = std::make_shared<RestartableThread>("s", [this](Run& run) { serve(run); });             // flagged
    RestartableThread direct("u", [this](Run& run) { serve(run); });                                    // flagged
    auto* fresh = new RestartableThread("n", [this](Run& run) { serve(run); });                         // flagged
    delete fresh;
    std::vector<int> queue{1, 2};
    // Made by std::make_unique: read where its lambda is.
    body_ = std::make_unique<RestartableThread>("v", [n = static_cast<int>(queue.size()), self](Run& run) {  // flagged
        self->serve(run);
        (void)n;
    });
    const char* prompt = "> ";
    thread_ = startThread("text", [prompt] { (void)prompt; });  // flagged
}

// What the function holds itself: shared pointers, copies, a copy of *this
// that holds nothing of another's, text, numbers, a plain function.
class Copyable {
public:
    void start(platform::ThreadHandle& thread) {
        thread = startThread("q", [*this]() mutable { work(); });
        thread = startThread("r", [copy = *this]() mutable { copy.work(); });
    }

private:
    void work() { ++count_; }
    std::shared_ptr<Shared> shared_;
    std::string name_;
    int count_ = 0;
};

void Owner::held() {
    std::string prompt = "> ";
    auto frames = shared_;
    int nl = 1;
    thread_ = startThread("m", [shared = shared_] { shared->work(); });
    thread_ = startThread("o", [frames, prompt, nl] {
        listen(*frames);
        (void)prompt;
        (void)nl;
    });
    thread_ = startThread("p", [weak = std::weak_ptr<Shared>(shared_)] { (void)weak.lock(); });
    auto state = [shared = shared_] { shared->work(); };
    thread_ = startThread("w", state);
    body_ = std::make_unique<RestartableThread>("t", serveAlone);
    body_ = std::make_unique<RestartableThread>("x", [owner = owner_](Run& run) { owner->serve(run); });
    body_ = std::make_unique<RestartableThread>("y", [](Run&) {});
    // startThread("z", [this] { work(); });
    const char* text = "startThread(\"z\", [this] { work(); })";
    (void)text;
}

// A thread made by a standard call that forwards the function to its
// constructor: placed where its lambda is, or, for another function, where
// the standard call makes it (which no comment can name).
void Owner::forwarded() {
    crew_.emplace_back("crew", [this](Run& run) { serve(run); });  // flagged
    crew_.emplace_back("held", [shared = shared_](Run& run) { shared->serve(run); });
    spare_.emplace("spare", [p = raw_](Run& run) { p->serve(run); });  // flagged
    std::function<void(Run&)> body = [this](Run& run) { serve(run); };
    spare_.emplace("erased", body);  // flagged in the standard header
}

}  // namespace
