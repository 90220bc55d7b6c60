// Thread starts whose lambda captures decide whether a comment is needed. A
// start that must name its case ends with "// flagged"; the others must not
// be reported.

void Owner::explicitThis() {
    thread_ = startThread("a", [this] { work(); });               // flagged
    thread_ = startThread("b", [&] { work(); });                  // flagged
    thread_ = startThread("c", [=] { work(); });                  // flagged
    thread_ = startThread("d", [&, n] { work(n); });              // flagged
    thread_ = startThread("e", [n, &m] { m = n; });               // flagged
    thread_ = startThread("f", [self = this] { self->work(); });  // flagged
    workers_.start("g", [this] { work(); });                      // flagged
    thread_ = startThread(                                        // flagged
        "h", [this] { work(); });
}

void Owner::pointers() {
    Owner* self = owner.get();
    body_ = std::make_unique<RestartableThread>("i", [self](Run& run) { self->serve(run); });          // flagged
    body_ = std::make_unique<RestartableThread>("j", [p = &member_](Run& run) { p->serve(run); });     // flagged
    body_ = std::make_unique<RestartableThread>("k", [p = owner.get()](Run& run) { p->serve(run); });  // flagged
    body_ = std::make_unique<RestartableThread>("l", [this](const Run& run) { serve(run); });          // flagged
    body_ = std::make_unique<RestartableThread>(
        "v", [n = queue->size(), self](Run& run) { self->serve(run, n); });  // flagged
}

void Owner::held() {
    // What the lambda holds itself: shared pointers, copies, a copy of *this,
    // a descriptor read from an array, text.
    const char* prompt = "> ";
    thread_ = startThread("m", [shared = shared_] { shared->work(); });
    thread_ = startThread("n", [frames = frames_, wake = pipe[0], nl] { listen(*frames, wake, nl); });
    thread_ = startThread("o", [crew, prompt, copy = *this] { run(*crew, prompt); });
    thread_ = startThread("p", [fn = std::move(fn), done] { fn(); });
    thread_ = startThread("w", [job = take(queue_, &taken)] { job(); });
    thread_ = startThread("q", [*this] { work(); });
    // startThread("r", [this] { work(); });
    log("startThread(\"s\", [this] { work(); })");
    startThread(to);
}

void Owner::autoPointers() {
    auto raw = owner.get();
    auto me = this;
    auto part = &member_;
    body_ = std::make_unique<RestartableThread>("x", [raw](Run& run) { raw->serve(run); });    // flagged
    body_ = std::make_unique<RestartableThread>("y", [me](Run& run) { me->serve(run); });      // flagged
    body_ = std::make_unique<RestartableThread>("z", [part](Run& run) { part->serve(run); });  // flagged
}

// The raw pointer above is another function's: this self is a shared pointer.
void Owner::sharedSelf() {
    auto self = shared_from_this();
    body_ = std::make_unique<RestartableThread>("t", [self](Run& run) { self->serve(run); });
}
