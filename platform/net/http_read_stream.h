#pragma once
// The HTTP read stream: sends one request message (with an optional body
// pulled from an InputStream) and reads the reply, reporting what happens as
// events on the run loop it is scheduled on.
//
// Events (a mask of HTTPStreamEvent) arrive only on the thread and in the
// modes the stream is scheduled in, one at a time, in order: bytes available
// (repeated while unread bytes remain), then exactly one of end or error.
// Nothing arrives while the stream is unscheduled; what happened meanwhile is
// reported once it is scheduled again.
//
// The layer never follows redirects, answers challenges, decodes content,
// keeps cookies or times out on its own: the request layer above does those.
// Only http and https are fetched.
//
// Persistent connections: streams given the same connection tag share one
// kept-open connection, one stream at a time; it stays open after a stream
// ends until closeConnection(tag) (or a later failure on it) ends it.
//
// Transfers run on the network runtime's transfer thread (network_runtime.h), or
// in place on the opening thread (setDrivenInPlace). A body is read there as
// it is sent, except a small one of known size, which open() reads at once so
// it goes out with the request head; a body that cannot be read, or is not
// the size announced, ends the stream in an error without sending anything.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/net/client_identity.h"
#include "platform/net/http_message.h"
#include "platform/net/input_stream.h"
#include "platform/net/net_error.h"

namespace platform {

enum HTTPStreamEvent : unsigned {
    kStreamEventHasBytesAvailable = 2,
    kStreamEventErrorOccurred = 8,
    kStreamEventEndEncountered = 16,
};

struct SSLSettings {
    bool validatesCertificateChain = true;        // chain and host name
    std::vector<std::string> clientCertificates;  // PEM paths; the first holds the key as well
    ClientIdentityPtr identity;                   // presented when the server asks (before the paths)
};

struct ProxySettings {
    enum class Type { None, HTTP, HTTPS, SOCKS };
    Type type = Type::None;
    std::string host;
    int port = 0;
};

class HTTPReadStream {
public:
    using Client = std::function<void(HTTPStreamEvent)>;
    virtual ~HTTPReadStream() = default;

    // Before open().
    virtual void setSSLSettings(const SSLSettings& settings) = 0;
    virtual void setProxy(const ProxySettings& proxy) = 0;
    virtual void setAttemptPersistentConnection(bool on) = 0;
    virtual void setConnectionTag(long tag) = 0;
    // The transfer runs on the thread that opens the stream, while that
    // thread's run loop waits (the stream is scheduled on it); that thread
    // runs its loop until the stream ends or is closed. Off by default: the
    // network runtime's transfer thread runs it.
    virtual void setDrivenInPlace(bool) {}

    // Registers (or with an empty client removes) the event callback.
    virtual bool setClient(unsigned events, Client client) = 0;
    virtual void schedule(RunLoop& loop, const std::string& mode) = 0;
    virtual void unschedule(RunLoop& loop, const std::string& mode) = 0;

    // False when the stream cannot start. When no thread could be started to
    // run its transfer (here: open() is false; or at the end of a stop of the
    // transfer thread it was opened during: an error event), error() says so
    // and close() has nothing to wait for.
    virtual bool open() = 0;
    // Ends the transfer (if still running) and stops all events.
    virtual void close() = 0;

    // Reply body bytes read, 0 at the end or when none are there yet, -1 after an error.
    virtual long read(std::uint8_t* buffer, std::size_t maxLength) = 0;
    virtual bool hasBytesAvailable() = 0;
    // The reply's head as far as it has arrived; nothing before the status line.
    virtual std::shared_ptr<const HTTPResponseMessage> responseHeader() = 0;
    virtual NetErrorPtr error() = 0;
    // Request body bytes handed to the connection so far.
    virtual std::uint64_t requestBytesWritten() = 0;
};

// Makes the stream for a message and an optional body; the factory can be
// replaced so tests drive the request layer with scripted streams.
using HTTPReadStreamFactory = std::function<std::shared_ptr<HTTPReadStream>(std::shared_ptr<const HTTPRequestMessage>,
                                                                            std::shared_ptr<InputStream>)>;

std::shared_ptr<HTTPReadStream> createHTTPReadStream(std::shared_ptr<const HTTPRequestMessage> message,
                                                     std::shared_ptr<InputStream> body);
// Installs a factory (an empty one restores the real one); returns the previous.
HTTPReadStreamFactory setHTTPReadStreamFactory(HTTPReadStreamFactory factory);

// Closes the kept-open connection of a tag, if any.
void closeHTTPConnection(long tag);
// Number of kept-open idle connections (for tests).
std::size_t idleHTTPConnectionCount();

}  // namespace platform
