// The comment that names the case, and what does not count as one. Each
// start below sees only its own comment (eight lines up at most). (This unit
// also reads members.h, so members.cpp is read for its own sake: it names the
// class whose header holds threads.)

#include <memory>

#include "members.h"
#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"

using platform::RestartableThread;
using platform::startThread;
using Run = RestartableThread::Run;

namespace {

class Owner {
public:
    void neverDestroyed();
    void joinedBeforeItGoes();
    void checksReleased();
    void namesNoCase();
    void tooFar();

private:
    void work(int = 0) {}
    void serve(Run&) {}
    platform::ThreadHandle thread_;
    std::unique_ptr<RestartableThread> body_;
};

void Owner::neverDestroyed() {
    // Through this: never destroyed. The owner is held in NoDestructor.
    thread_ = startThread("a", [this] { work(); });
}

// The destructor ends the thread and joins it before any member goes, and
// nothing the thread runs can drop the last reference to the owner: the
// comment may stand eight lines above the start, with the lines that
// prepare it between.
void Owner::joinedBeforeItGoes() {
    // Through this: joined before it goes.
    int a = 1;
    int b = 2;
    int c = 3;
    int d = 4;
    int e = 5;
    int f = 6;
    int g = 7;
    thread_ = startThread("b", [this, a, b, c, d, e, f, g] { work(a + b + c + d + e + f + g); });
}

// A callback on the thread may destroy the owner: the body stops touching
// it once its run is released.
void Owner::checksReleased() {
    // Through this: checks released(). The callback may stop the owner.
    body_ = std::make_unique<RestartableThread>("c", [this](Run& run) { serve(run); });
}

// A comment that says nothing the rule knows: whoever wrote it may be right,
// but the reader is not told which of the three cases makes the start safe,
// so it is reported as if it were missing.
void Owner::namesNoCase() {
    // Through this: it is fine, trust me.
    thread_ = startThread("d", [this] { work(); });  // flagged
}

// A comment that names a case but stands too far above its start.
void Owner::tooFar() {
    // Through this: never destroyed. Nine lines above the start is too far.
    int a = 1;
    int b = 2;
    int c = 3;
    int d = 4;
    int e = 5;
    int f = 6;
    int g = 7;
    int h = 8;
    thread_ = startThread("e", [this, a, b, c, d, e, f, g, h] { work(a + b + c + d + e + f + g + h); });  // flagged
}

}  // namespace
