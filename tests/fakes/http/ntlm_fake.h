#pragma once
// A server area behind NTLM for HttpFake: it plays the server's side of the
// three-message exchange for one account and checks every step as it goes:
// the messages' signatures and types, the negotiation and the answer on one
// connection, and the answer itself (user, domain and an NTLMv2 response
// made from the account's password for this connection's challenge).
// What it saw is kept in a log, one line per step. As a proxy (`proxy` set;
// route it at "http://") it asks with 407 and reads "Proxy-Authorization",
// and answers the forwarded request itself.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/http/http_fake.h"

namespace fakes {

struct NtlmAccount {
    std::string domain, user, password;
};

struct NtlmLog {
    mutable std::mutex mutex;
    // "challenge", "negotiate", "accepted DOMAIN\user", "refused DOMAIN\user",
    // or "broken: why" for a message out of place.
    std::vector<std::string> steps;
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex);
        return steps;
    }
};

HttpFake::Handler ntlmArea(NtlmAccount account, std::shared_ptr<NtlmLog> log, std::string body = "welcome",
                           bool proxy = false);

}  // namespace fakes
