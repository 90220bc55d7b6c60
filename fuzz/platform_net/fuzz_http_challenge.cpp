// Reads arbitrary bytes as the challenge headers of a 401 and a 407 and as an
// auto-configuration script's answer. An answer is either written whole or
// not at all (NTLM's goes with the connection, never in a header), a Basic
// answer is refused by the same challenge read again, and an NTLM one is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/http_authentication.h"
#include "platform/net/proxy_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    platform::parseProxyAutoConfigurationResult(text);
    for (bool proxy : {false, true}) {
        platform::HTTPResponseMessage reply;
        reply.setStatusLine(proxy ? "HTTP/1.1 407 Proxy Authentication Required" : "HTTP/1.1 401 Unauthorized");
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            reply.addHeader(proxy ? "Proxy-Authenticate" : "WWW-Authenticate", text.substr(start, end - start));
            start = end + 1;
        }
        reply.setHeaderComplete(true);
        auto auth = platform::HTTPAuthentication::fromResponse(reply, proxy);
        if (!auth) continue;
        const std::string method = auth->method();
        const bool ntlm = method == "NTLM";
        if (method != "Basic" && method != "Digest" && !ntlm) __builtin_trap();
        if (auth->requiresAccountDomain() != ntlm) __builtin_trap();
        auto message = platform::HTTPRequestMessage::create("GET", "http://127.0.0.1/a?b=c");
        // Refused only for a challenge a header cannot carry back; otherwise the header is there.
        bool applied = auth->apply(*message, {"user", "pa\"ss\\word", "DOMAIN"});
        const bool header = message->header(proxy ? "Proxy-Authorization" : "Authorization").has_value();
        const bool connection = message->connectionCredentials(proxy).has_value();
        if (applied != (ntlm ? connection : header) || (ntlm && header) || (!ntlm && connection)) __builtin_trap();
        auth->updateFromResponse(reply);
        // The same challenge again: Basic was refused, Digest takes a new nonce, NTLM goes on with its exchange.
        if (applied && method == "Basic" && auth->isValid()) __builtin_trap();
        if (applied && ntlm && !auth->isValid()) __builtin_trap();
    }
    return 0;
}
