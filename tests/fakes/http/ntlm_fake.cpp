/*
 * Builds a request handler that plays the server's half of an NTLM login and returns a fixed body
 * once the login succeeds. A request without a usable NTLM token gets a bare 401 or 407, a type 1
 * message gets a new challenge, and a type 3 message is checked against the challenge kept for its
 * connection. Both messages must therefore come over one connection, in that order. The helpers
 * read and write the little-endian fields and compute the NTLMv2 hashes, and the handler logs one
 * step for each request.
 */
#include "tests/fakes/http/ntlm_fake.h"

#include <md4.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <map>

#include "platform/foundation/base64.h"

namespace fakes {

namespace {

constexpr std::uint32_t kUnicode = 0x00000001;
constexpr std::uint32_t kRequestTarget = 0x00000004;
constexpr std::uint32_t kNtlm = 0x00000200;
constexpr std::uint32_t kTargetTypeDomain = 0x00010000;
constexpr std::uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t kTargetInfo = 0x00800000;

// Does no bounds check: the caller makes sure at + 4 stays within the message. Going through
// unsigned char keeps a byte of 0x80 or more from sign-extending over the higher bits.
std::uint32_t u32(const std::string& m, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(m[at + i])) << (8 * i);
    return v;
}
std::uint16_t u16(const std::string& m, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(m[at]) | static_cast<unsigned char>(m[at + 1]) << 8);
}
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// Adds a zero high byte to each character, which gives UTF-16LE for ASCII input only.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// A field of the answer: its bytes, or nothing when it points outside the message.
bool field(const std::string& m, std::size_t at, std::string& out) {
    // The descriptor takes 8 bytes: length at 0, allocated size at 2 (not read), offset at 4.
    if (m.size() < at + 8) return false;
    std::size_t len = u16(m, at), offset = u32(m, at + 4);
    // The offset is tested first so the subtraction cannot wrap. In a 100-byte message, offset 90
    // with length 16 fails, as only 10 bytes remain.
    if (offset > m.size() || len > m.size() - offset) return false;
    out = m.substr(offset, len);
    return true;
}
std::string text(const std::string& bytes, bool unicode) {
    if (!unicode) return bytes;
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out += bytes[i];  // the names here are ASCII
    return out;
}
std::string hmacMd5(const std::string& key, const std::string& data) {
    unsigned char out[16];
    unsigned int n = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
}
std::string md4(const std::string& data) {
    MD4_CTX ctx;
    MD4Init(&ctx);
    MD4Update(&ctx, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    std::uint8_t out[MD4_DIGEST_LENGTH];
    MD4Final(out, &ctx);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string challengeMessage(const std::string& serverChallenge) {
    std::string target = utf16("SHOP");
    std::string info;
    put16(info, 2);  // the domain's NetBIOS name
    put16(info, static_cast<std::uint16_t>(target.size()));
    info += target;
    put32(info, 0);  // end of the list
    // The explicit length keeps the closing zero byte, which is part of the signature.
    std::string m("NTLMSSP\0", 8);
    put32(m, 2);
    // Size of the fixed part: 8 + 4 + 8 + 4 + 8 + 8 + 8 = 48, which holds only if serverChallenge
    // is 8 bytes long.
    const std::uint32_t payload = 48;
    put16(m, static_cast<std::uint16_t>(target.size()));
    put16(m, static_cast<std::uint16_t>(target.size()));
    put32(m, payload);
    put32(m, kUnicode | kRequestTarget | kNtlm | kTargetTypeDomain | kExtendedSessionSecurity | kTargetInfo);
    m += serverChallenge;
    m += std::string(8, '\0');
    put16(m, static_cast<std::uint16_t>(info.size()));
    put16(m, static_cast<std::uint16_t>(info.size()));
    put32(m, payload + static_cast<std::uint32_t>(target.size()));
    m += target;
    m += info;
    return m;
}

}  // namespace

HttpFake::Handler ntlmArea(NtlmAccount account, std::shared_ptr<NtlmLog> log, std::string body, bool proxy) {
    struct State {
        std::mutex mutex;
        std::map<int, std::string> challenges;  // by connection
        unsigned counter = 0;
    };
    // Shared, so copies of the handler see the same challenges.
    auto state = std::make_shared<State>();
    return [account, log, body, state, proxy](const RecordedRequest& req) {
        auto note = [&](std::string step) {
            std::lock_guard lock(log->mutex);
            log->steps.push_back(std::move(step));
        };
        auto ask = [proxy](const std::string& challenge) {
            FakeReply r = FakeReply::text("no", proxy ? 407 : 401);
            r.reason = proxy ? "Proxy Authentication Required" : "Unauthorized";
            r.header(proxy ? "Proxy-Authenticate" : "WWW-Authenticate",
                     challenge.empty() ? "NTLM" : "NTLM " + challenge);
            return r;
        };
        std::string auth = req.header(proxy ? "Proxy-Authorization" : "Authorization");
        if (auth.rfind("NTLM ", 0) != 0) {
            note("challenge");
            return ask("");
        }
        auto decoded = platform::base64Decode(auth.substr(5));
        // 12 bytes cover the signature and the type read at offset 8.
        if (!decoded || decoded->size() < 12 || decoded->compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) {
            note("broken: not an NTLM message");
            return ask("");
        }
        const std::string& m = *decoded;
        std::uint32_t type = u32(m, 8);
        // Held until the handler returns; note() takes the log's mutex inside it, so the order is
        // state, then log.
        std::lock_guard lock(state->mutex);
        if (type == 1) {
            note("negotiate");
            std::string challenge(8, '\0');
            unsigned n = ++state->counter;
            // Predictable and printable, from 0x30 to 0x6f: the first challenge (n = 1) starts
            // with 0x37, 0x44, 0x51.
            for (int i = 0; i < 8; ++i) challenge[i] = static_cast<char>(0x30 + ((n * 7 + i * 13) % 64));
            state->challenges[req.connection] = challenge;
            return ask(platform::base64Encode(challengeMessage(challenge)));
        }
        // 64 bytes reach just past the flags word read at offset 60.
        if (type != 3 || m.size() < 64) {
            note("broken: message type " + std::to_string(type));
            return ask("");
        }
        auto it = state->challenges.find(req.connection);
        if (it == state->challenges.end()) {
            note("broken: an answer on a connection that was not challenged");
            return ask("");
        }
        std::string serverChallenge = it->second;
        // A challenge serves for one answer, right or wrong; another try must negotiate again.
        state->challenges.erase(it);
        std::string nt, domain, user;
        if (!field(m, 20, nt) || !field(m, 28, domain) || !field(m, 36, user)) {
            note("broken: a field outside the message");
            return ask("");
        }
        bool unicode = u32(m, 60) & kUnicode;
        std::string who = text(domain, unicode) + "\\" + text(user, unicode);
        bool ok = false;
        // An NTLMv1 response is exactly 24 bytes, so only longer NTLMv2 ones go on to the hash
        // check.
        if (nt.size() > 24 && upper(text(user, unicode)) == upper(account.user) &&
            upper(text(domain, unicode)) == upper(account.domain)) {
            // Only the user is upper-cased; the domain goes in as the client spelled it: "bob" in
            // "Shop" gives "BOBShop".
            std::string ntowf =
                hmacMd5(md4(utf16(account.password)), utf16(upper(text(user, unicode)) + text(domain, unicode)));
            // The first 16 bytes are the client's proof, computed over the challenge and
            // everything after them.
            ok = hmacMd5(ntowf, serverChallenge + nt.substr(16)) == nt.substr(0, 16);
        }
        note((ok ? "accepted " : "refused ") + who);
        if (!ok) return ask("");
        // No login is remembered: a later request without a token is challenged again, even on
        // this connection.
        return FakeReply::text(body);
    };
}

}  // namespace fakes
