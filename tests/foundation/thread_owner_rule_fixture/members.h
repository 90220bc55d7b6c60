// A class whose threads are members: made in its constructor, which names
// no start itself (members.cpp), or by the initialiser and the inline code
// written here.

#pragma once

#include "platform/foundation/restartable_thread.h"
#include "speech/Source/other/worker_set.h"

class Listener {
public:
    using Run = platform::RestartableThread::Run;
    Listener();
    void begin() {
        workers_.start("begin", [this] { work(); });  // flagged
    }

private:
    void serve(Run&) {}
    void work() {}

    platform::RestartableThread thread_;
    VoxWorkerSet workers_;
    platform::RestartableThread inline_{"inline", [this](Run& run) { serve(run); }};  // flagged
};
