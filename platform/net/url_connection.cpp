/*
 * Drives one HTTP exchange on a run loop. start() arms a timer and queues open(), which builds the
 * request and attaches a read stream whose events reach onEvent(); that reports the head through
 * deliverHead(), drains bytes through readBody() and ends in finish() or fail(). running_ is the
 * shared gate: cancel() clears it, and code that has just called the delegate tests it again
 * before going on. A redirect swaps in a new stream and reenters open() with current_ changed,
 * while original_ stays as given.
 */
#include "platform/net/url_connection.h"

#include <cstdint>

#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/net/http_message.h"
#include "platform/net/http_read_stream.h"
#include "platform/net/input_stream.h"

namespace platform {

// An absent header gives nullopt, while a header with an empty value gives an empty string.
std::optional<std::string> URLResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoringAsciiCase(k, name)) return v;
    return std::nullopt;
}

std::shared_ptr<URLConnection> URLConnection::start(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate) {
    auto c = std::make_shared<URLConnection>(Passkey{}, std::move(request), std::move(delegate));
    // Kept because closeStream() has to unschedule from the same loop that open() scheduled on.
    c->loop_ = &RunLoop::current();
    c->running_ = true;
    // The closures hold a weak pointer: a strong one in the timer, which the connection owns,
    // would form a cycle, and dropping the owner's reference would no longer cancel.
    std::weak_ptr<URLConnection> weak = c;
    // One shot for the whole exchange: open() does not rearm it, so redirects share the same
    // allowance. A zero or negative interval becomes 60 seconds.
    auto timer = Timer::create(
        fromSeconds(c->original_.timeoutInterval > 0 ? c->original_.timeoutInterval : 60), false, [weak](Timer&) {
            if (auto self = weak.lock())
                self->fail(NetError::make(kURLErrorDomain, kURLErrorTimedOut, "The request timed out."));
        });
    c->timer_ = timer;
    c->loop_->addTimer(timer, commonModes());
    // Opening may fail at once (a bad address); the failure still arrives
    // from the run loop, never inside start().
    c->loop_->perform(
        [weak] {
            // cancel() may have run between start() and this turn of the loop; then nothing is
            // opened.
            if (auto self = weak.lock(); self && self->running_) self->open();
        },
        commonModes());
    return c;
}

// Relies on original_ being declared before current_: the copy is made first, then the argument is
// moved from.
URLConnection::URLConnection(Passkey, URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate)
    : original_(request), current_(std::move(request)), delegate_(std::move(delegate)) {}

URLConnection::~URLConnection() { cancel(); }

// May be called repeatedly, since the stream and timer are gone after the first call. It never
// calls the delegate, so the destructor can use it.
void URLConnection::cancel() {
    running_ = false;
    closeStream();
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void URLConnection::closeStream() {
    if (!stream_) return;
    // Moving the pointer out empties stream_ first, so a nested call returns at the guard above.
    // The client is removed before closing so that the old stream has no handler to report to.
    auto s = std::move(stream_);
    s->setClient(0, nullptr);
    s->unschedule(*loop_, std::string(kDefaultRunLoopMode));
    s->close();
}

// Runs once from start() and again for each redirect followed, so it resets the per-stream state
// but leaves redirects_ counting across the chain.
void URLConnection::open() {
    auto message = HTTPRequestMessage::create(current_.method, current_.url);
    if (!message) {
        fail(NetError::make(kURLErrorDomain, kURLErrorUnsupportedURL, "unsupported URL"));
        return;
    }
    for (const auto& [name, value] : current_.headers) message->setHeader(name, value);
    std::shared_ptr<InputStream> body;
    if (!current_.body.empty()) {
        // The stream gets its own copy of the bytes, so clearing current_.body on a redirect does
        // not disturb it.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(current_.body.begin(), current_.body.end());
        body = InputStream::withData(bytes);
        message->setHeader("Content-Length", std::to_string(bytes->size()));
    } else if (current_.method == "POST" || current_.method == "PUT") {
        // A POST or PUT without a body still states a length of zero; other methods send no
        // length.
        message->setHeader("Content-Length", "0");
    }
    headDelivered_ = false;
    received_ = 0;
    stream_ = createHTTPReadStream(message, body);
    std::weak_ptr<URLConnection> weak = weak_from_this();
    stream_->setClient(kStreamEventHasBytesAvailable | kStreamEventErrorOccurred | kStreamEventEndEncountered,
                       [weak](HTTPStreamEvent e) {
                           if (auto self = weak.lock()) self->onEvent(e);
                       });
    stream_->schedule(*loop_, std::string(kDefaultRunLoopMode));
    if (!stream_->open()) {
        auto error = stream_->error();
        fail(error ? error : NetError::make(kURLErrorDomain, kURLErrorUnsupportedURL, "the connection could not open"));
    }
}

// `event` is a bit mask. An error takes precedence over any other bit, and the head must be
// reported before body bytes are read.
void URLConnection::onEvent(unsigned event) {
    if (!running_ || !stream_) return;
    // Keep this object alive through the delegate's callbacks, which may drop
    // the owner's reference.
    auto self = shared_from_this();
    if (event & kStreamEventErrorOccurred) {
        auto error = stream_->error();
        fail(error ? error
                   : NetError::make(kStreamErrorDomain, kStreamConnectionLost, "The network connection was lost."));
        return;
    }
    if (!headDelivered_ && !deliverHead()) return;
    if (event & kStreamEventHasBytesAvailable) readBody();
    // Tested again because the delegate may have cancelled during readBody().
    if (running_ && stream_ && (event & kStreamEventEndEncountered)) {
        // Drains what is left before finishing. This read can itself fail, for example on the size
        // limit, and finish() is then skipped.
        readBody();
        if (running_) finish();
    }
}

// Follows a redirect or reports the head; false when nothing more should be
// done with the current stream.
bool URLConnection::deliverHead() {
    auto head = stream_->responseHeader();
    if (!head || !head->isHeaderComplete()) return false;
    URLResponse response;
    response.url = current_.url;
    response.statusCode = head->statusCode();
    for (const auto& [k, v] : head->headerFields()) response.headers.emplace_back(k, v);
    auto location = response.header("Location");
    int status = response.statusCode;
    if (location && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)) {
        // A relative Location such as "/login" is resolved against the address just fetched, not
        // the original one.
        auto base = URL::parse(current_.url);
        auto target = base ? URL::parse(*location, *base) : std::nullopt;
        if (!target) {
            fail(NetError::make(kURLErrorDomain, kURLErrorUnsupportedURL, "unsupported URL"));
            return false;
        }
        // Counts before comparing: ten redirects are followed, and the eleventh makes 11 > 10 and
        // fails.
        if (++redirects_ > kMaxRedirects) {
            fail(NetError::make(kURLErrorDomain, kURLErrorTooManyRedirects, "too many HTTP redirects"));
            return false;
        }
        // Closed before the delegate is asked, so the redirect's own body is never delivered.
        closeStream();
        std::string next = target->absoluteString();
        auto d = delegate_.lock();
        if (d && !d->willSendRequest(*this, next, response)) {
            // Also stops the timer, which would otherwise report a time-out later.
            cancel();
            return false;
        }
        // The delegate may have called cancel() and still returned true.
        if (!running_) return false;
        current_.url = next;
        // A 303 turns any method into GET; 301 and 302 do so only for POST. A PUT answered with
        // 302 is therefore sent again as PUT with its body, as is any method on 307 or 308.
        if (status == 303 || ((status == 301 || status == 302) && current_.method == "POST")) {
            current_.method = "GET";
            current_.body.clear();
        }
        open();
        // False although the exchange goes on: the event being handled belongs to the old stream.
        return false;
    }
    // Set before the callback so that the head cannot be reported twice.
    headDelivered_ = true;
    if (auto d = delegate_.lock()) d->didReceiveResponse(*this, response);
    return running_ && stream_ != nullptr;
}

void URLConnection::readBody() {
    std::uint8_t buffer[16384];
    while (running_ && stream_) {
        long n = stream_->read(buffer, sizeof buffer);
        if (n < 0) {
            auto error = stream_->error();
            fail(error ? error
                       : NetError::make(kStreamErrorDomain, kStreamConnectionLost, "The network connection was lost."));
            return;
        }
        // Zero means nothing to read now, not the end, which arrives as its own event.
        if (n == 0) return;
        received_ += static_cast<std::size_t>(n);
        // The count already includes this chunk, so the chunk that crosses the limit is not
        // delivered. Exactly 16777216 bytes pass; one more fails.
        if (received_ > kMaxBodyBytes) {
            fail(NetError::make(kURLErrorDomain, kURLErrorDataLengthExceedsMaximum, "the reply is too large"));
            return;
        }
        std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        if (auto d = delegate_.lock()) d->didReceiveData(*this, bytes);
    }
}

// The running_ test lets only one final callback through. cancel() comes first, so the delegate
// already sees isRunning() as false, and `keep` holds the object if the delegate drops the owner's
// reference.
void URLConnection::fail(NetErrorPtr error) {
    if (!running_) return;
    auto keep = shared_from_this();
    cancel();
    if (auto d = delegate_.lock()) d->didFailWithError(*this, *error);
}

void URLConnection::finish() {
    if (!running_) return;
    auto keep = shared_from_this();
    cancel();
    if (auto d = delegate_.lock()) d->didFinishLoading(*this);
}

}  // namespace platform
