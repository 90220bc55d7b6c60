// Authentication objects made from challenges, the answers they write, and
// credentials kept by protection space.
#include "platform/net/http_authentication.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/crypto/md5.h"
#include "platform/foundation/credential_store.h"
#include "platform/net/url_credential_storage.h"
#include "tests/support/temp_home.h"

using namespace platform;

namespace {

HTTPResponseMessage challenge(int status, std::vector<std::string> lines) {
    HTTPResponseMessage m;
    m.setStatusLine("HTTP/1.1 " + std::to_string(status) + " Denied");
    for (auto& l : lines) m.addHeaderLine(l);
    m.setHeaderComplete(true);
    return m;
}

// name="value" or name=value out of a Digest answer.
std::string field(const std::string& header, const std::string& name) {
    auto at = header.find(name + "=");
    if (at == std::string::npos) return "<none>";
    at += name.size() + 1;
    if (header[at] == '"') return header.substr(at + 1, header.find('"', at + 1) - at - 1);
    return header.substr(at, header.find(',', at) - at);
}

}  // namespace

TEST(HTTPAuthenticationTest, ChoosesTheSchemeItCanAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        const char* method;  // nullptr: no object
        const char* realm;
    } cases[] = {
        {"basic", {"WWW-Authenticate: Basic realm=\"shop\""}, "Basic", "shop"},
        {"digest before basic",
         {"WWW-Authenticate: Basic realm=\"b\"", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\", qop=\"auth\""},
         "Digest",
         "d"},
        {"two in one line", {"WWW-Authenticate: Negotiate, Basic realm=\"x, y\""}, "Basic", "x, y"},
        {"ntlm, without a realm", {"WWW-Authenticate: NTLM"}, "NTLM", "<none>"},
        {"ntlm before basic", {"WWW-Authenticate: Basic realm=\"b\"", "WWW-Authenticate: NTLM"}, "NTLM", "<none>"},
        {"negotiate token", {"WWW-Authenticate: Negotiate abc=="}, nullptr, nullptr},
        {"digest sha-256 falls back",
         {"WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", algorithm=SHA-256, Basic realm=\"b\""},
         "Basic",
         "b"},
        {"digest auth-int only",
         {"WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", qop=\"auth-int\""},
         nullptr,
         nullptr},
        {"digest without nonce", {"WWW-Authenticate: Digest realm=\"d\""}, nullptr, nullptr},
        {"no header", {}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto a = HTTPAuthentication::fromResponse(challenge(401, c.headers), false);
        if (!c.method) {
            EXPECT_EQ(a, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->method(), c.method) << c.name;
        EXPECT_EQ(a->realm().value_or("<none>"), c.realm) << c.name;
    }
    // A proxy's challenge is read from its own header only.
    auto proxy = challenge(407, {"Proxy-Authenticate: Basic realm=\"gate\""});
    EXPECT_EQ(HTTPAuthentication::fromResponse(proxy, false), nullptr);
    ASSERT_NE(HTTPAuthentication::fromResponse(proxy, true), nullptr);
}

TEST(HTTPAuthenticationTest, BasicAnswerAndRefusal) {
    auto c = challenge(401, {"WWW-Authenticate: Basic realm=\"shop\""});
    auto a = HTTPAuthentication::fromResponse(c, false);
    auto m = HTTPRequestMessage::create("GET", "http://127.0.0.1/x");
    ASSERT_TRUE(a->apply(*m, {"Aladdin", "open sesame", ""}));
    EXPECT_EQ(m->header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // A colon in the user name cannot be told apart from the separator.
    EXPECT_FALSE(a->apply(*m, {"a:b", "c", ""}));
    EXPECT_TRUE(a->isValid());
    a->updateFromResponse(c);
    EXPECT_FALSE(a->isValid());
    EXPECT_EQ(a->invalidReason()->code, kHTTPAuthenticationBadPassword);
    EXPECT_FALSE(a->apply(*m, {"Aladdin", "open sesame", ""}));

    // A challenge for another scheme is no verdict on the password; one that
    // cannot be answered ends the object without blaming the credentials.
    auto b =
        HTTPAuthentication::fromResponse(challenge(401, {"WWW-Authenticate: Digest realm=\"d\", nonce=\"n\""}), false);
    ASSERT_TRUE(b->apply(*m, {"u", "p", ""}));
    b->updateFromResponse(c);
    ASSERT_TRUE(b->isValid());
    EXPECT_EQ(b->method(), "Basic");
    b->updateFromResponse(challenge(401, {"WWW-Authenticate: Negotiate"}));
    ASSERT_FALSE(b->isValid());
    EXPECT_EQ(b->invalidReason()->code, kHTTPAuthenticationChallengeChanged);

    auto p = HTTPAuthentication::fromResponse(challenge(407, {"Proxy-Authenticate: Basic realm=\"g\""}), true);
    ASSERT_TRUE(p->apply(*m, {"u", "p", ""}));
    EXPECT_EQ(m->header("Proxy-Authorization"), "Basic dTpw");
}

TEST(HTTPAuthenticationTest, NtlmIsAnsweredByTheConnection) {
    auto c = challenge(401, {"WWW-Authenticate: NTLM"});
    auto a = HTTPAuthentication::fromResponse(c, false);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->requiresAccountDomain());
    auto m = HTTPRequestMessage::create("GET", "http://127.0.0.1/x");
    ASSERT_TRUE(a->apply(*m, {"ann", "pw", "SHOP"}));
    EXPECT_FALSE(m->header("Authorization"));
    ASSERT_TRUE(m->connectionCredentials(false));
    EXPECT_EQ(m->connectionCredentials(false)->domain, "SHOP");
    EXPECT_FALSE(m->connectionCredentials(true));
    // Asked again: part of its exchange, not a verdict (the request counts the rounds).
    a->updateFromResponse(c);
    EXPECT_TRUE(a->isValid());
    EXPECT_FALSE(a->apply(*m, {"ann", std::string("p\0w", 3), "SHOP"}));
}

TEST(HTTPAuthenticationTest, DigestAnswerFollowsTheChallenge) {
    auto c =
        challenge(401, {"WWW-Authenticate: Digest realm=\"shop@corvane\", nonce=\"abc123\", qop=\"auth,auth-int\", "
                        "opaque=\"xyz\", algorithm=MD5"});
    auto a = HTTPAuthentication::fromResponse(c, false);
    ASSERT_NE(a, nullptr);
    auto m = HTTPRequestMessage::create("GET", "http://127.0.0.1:8080/dir/index.html?q=1");
    ASSERT_TRUE(a->apply(*m, {"Mufasa", "Circle of Life", ""}));
    std::string h = *m->header("Authorization");
    ASSERT_EQ(h.rfind("Digest ", 0), 0u) << h;
    EXPECT_EQ(field(h, "username"), "Mufasa");
    EXPECT_EQ(field(h, "uri"), "/dir/index.html?q=1");
    EXPECT_EQ(field(h, "opaque"), "xyz");
    EXPECT_EQ(field(h, "qop"), "auth");
    EXPECT_EQ(field(h, "nc"), "00000001");
    std::string ha1 = md5Hex("Mufasa:shop@corvane:Circle of Life");
    std::string ha2 = md5Hex("GET:/dir/index.html?q=1");
    std::string expected = md5Hex(ha1 + ":abc123:00000001:" + field(h, "cnonce") + ":auth:" + ha2);
    EXPECT_EQ(field(h, "response"), expected);

    // Stale: the same credentials with the new nonce; the count starts again.
    a->updateFromResponse(
        challenge(401, {"WWW-Authenticate: Digest realm=\"shop@corvane\", nonce=\"def\", qop=auth, stale=true"}));
    ASSERT_TRUE(a->isValid());
    ASSERT_TRUE(a->apply(*m, {"Mufasa", "Circle of Life", ""}));
    h = *m->header("Authorization");
    EXPECT_EQ(field(h, "nonce"), "def");
    EXPECT_EQ(field(h, "nc"), "00000001");
    // Not stale: refused.
    a->updateFromResponse(challenge(401, {"WWW-Authenticate: Digest realm=\"shop@corvane\", nonce=\"ghi\", qop=auth"}));
    EXPECT_FALSE(a->isValid());
}

TEST(HTTPAuthenticationTest, AccountDomainSplitsAtExactlyOneBackslash) {
    EXPECT_EQ(splitAccountDomain("SHOPS\\ann"), std::make_pair(std::string("SHOPS"), std::string("ann")));
    EXPECT_EQ(splitAccountDomain("a\\b\\c"), std::nullopt);
    EXPECT_EQ(splitAccountDomain("ann"), std::nullopt);
}

class URLCredentialStorageTest : public testsupport::TempHomeTest {};

TEST_F(URLCredentialStorageTest, SessionInMemoryPermanentInTheStoreOnly) {
    auto& storage = URLCredentialStorage::shared();
    auto space = URLProtectionSpace::server("Shop.Example", 443, "HTTPS", "r");
    auto proxy = URLProtectionSpace::proxy("shop.example", 443, "r");
    storage.setDefaultCredential({"ann", "s3cret-session", ""}, space, URLCredentialPersistence::ForSession);
    EXPECT_EQ(storage.defaultCredential(URLProtectionSpace::server("shop.example", 443, "https", "r"))->password,
              "s3cret-session");
    EXPECT_EQ(storage.defaultCredential(proxy), std::nullopt);  // a proxy is another space
    EXPECT_EQ(storage.defaultCredential(URLProtectionSpace::server("shop.example", 443, "https", "other")),
              std::nullopt);

    storage.setDefaultCredential({"bob", "s3cret-kept", ""}, proxy, URLCredentialPersistence::Permanent);
    // As a restarted process sees it: the session one is gone, the permanent one read back from the store.
    storage.clearSession();
    testsupport::TempHome::resetSingletons();
    EXPECT_EQ(storage.defaultCredential(space), std::nullopt);
    auto kept = storage.defaultCredential(proxy);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->username, "bob");
    EXPECT_EQ(kept->password, "s3cret-kept");
    struct stat st {};
    ASSERT_EQ(::stat(CredentialStore::shared().path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    storage.removeDefaultCredential(proxy);
    EXPECT_EQ(storage.defaultCredential(proxy), std::nullopt);
}
