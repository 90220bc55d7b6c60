// Challenges answered against a local server that checks "Authorization":
// Basic and Digest, the session store, saved credentials, the delegate's
// answer, refused credentials and schemes this layer cannot answer.
#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "net/http_request.h"
#include "net/net_queue.h"
#include "platform/crypto/md5.h"
#include "platform/foundation/base64.h"
#include "platform/net/url_credential_storage.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/fakes/http/ntlm_fake.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_home.h"

using fakes::FakeReply;
using fakes::HttpFake;
using fakes::RecordedRequest;
using platform::URL;

using testsupport::runMainUntil;

namespace {

// name="value" or name=value of a Digest answer.
std::string field(const std::string& header, const std::string& name) {
    // The leading space keeps a name from matching the tail of a longer one: without it, a search
    // for nonce could stop inside cnonce.
    auto at = header.find(" " + name + "=");
    if (at == std::string::npos) return "";
    // Steps over the space, the name and the equals sign, which leaves the position on the first
    // character of the value or on its opening quote.
    at += name.size() + 2;
    // For nonce="n0nce" the closing quote lies six places after the opening one, and 6 - 1 gives
    // the length 5.
    if (header[at] == '"') return header.substr(at + 1, header.find('"', at + 1) - at - 1);
    // When the value is the last one there is no comma: find returns npos, the length becomes
    // huge, and substr cuts it at the end of the string.
    return header.substr(at, header.find(',', at) - at);
}

// A server area behind one account: "ann" with `password`, realm "shop".
// It challenges with `scheme` until the answer is right.
fakes::HttpFake::Handler guarded(const std::string& scheme, const std::string& password) {
    // The handler remembers nothing between requests and its nonce is constant, so a Digest answer
    // worked out from an earlier challenge is still accepted. The test of stored credentials
    // relies on that.
    return [scheme, password](const RecordedRequest& req) {
        std::string auth = req.header("Authorization");
        bool ok = false;
        if (scheme == "Basic") {
            ok = auth == "Basic " + platform::base64Encode("ann:" + password);
        } else if (auth.rfind("Digest ", 0) == 0 && field(auth, "nonce") == "n0nce") {
            // Repeats the client's calculation for qop=auth: one hash over user, realm and
            // password, one over method and uri, then both joined with the nonce, the count and
            // the client's nonce. The realm and nonce here must match those in the challenge
            // below.
            std::string ha1 = platform::md5Hex("ann:shop:" + password);
            std::string ha2 = platform::md5Hex(req.method + ":" + field(auth, "uri"));
            std::string expect =
                platform::md5Hex(ha1 + ":n0nce:" + field(auth, "nc") + ":" + field(auth, "cnonce") + ":auth:" + ha2);
            // The uri is compared with the real target as well as being hashed; a response
            // computed for another path would otherwise agree with itself and pass.
            ok = field(auth, "username") == "ann" && field(auth, "uri") == req.target &&
                 field(auth, "response") == expect;
        }
        if (ok) return FakeReply::text("welcome");
        FakeReply r = FakeReply::text("who are you?", 401);
        r.reason = "Unauthorized";
        // Any scheme other than these two is sent as the whole header value, so a caller can pass
        // parameters with it, as in Bearer realm="api".
        if (scheme == "Basic")
            r.header("WWW-Authenticate", "Basic realm=\"shop\"");
        else if (scheme == "Digest")
            r.header("WWW-Authenticate", "Digest realm=\"shop\", nonce=\"n0nce\", qop=\"auth\", opaque=\"op\"");
        else
            r.header("WWW-Authenticate", scheme);
        return r;
    };
}

// Answers each question with the next pair of credentials, or gives up when none is left.
class Answerer : public NetHTTPRequestDelegate {
public:
    // Used in order, one pair for each question, and asked is the index of the next.
    std::vector<std::pair<std::string, std::string>> answers;
    int asked = 0;
    int finished = 0, failed = 0;
    bool respondsToAuthenticationNeeded() const override { return true; }
    // Called while the request is held, so every path has to end in cancelAuthentication or
    // retryUsingSuppliedCredentials; otherwise the request would go on waiting.
    void authenticationNeededForRequest(const NetHTTPRequestPtr& r) override {
        EXPECT_TRUE(platform::isMainThread());
        EXPECT_TRUE(r->isWaitingForCredentials());
        // The index is the count before this question. With one pair stored, the first question
        // uses answers[0] and the second finds 1 >= 1 and gives up, yet still counts as asked.
        std::size_t i = static_cast<std::size_t>(asked++);
        if (i >= answers.size()) {
            r->cancelAuthentication();
            return;
        }
        // Both values must be in place before the retry, which sends the request on with whatever
        // it holds.
        r->setUsername(answers[i].first);
        r->setPassword(answers[i].second);
        r->retryUsingSuppliedCredentials();
    }
    void requestFinished(const NetHTTPRequestPtr&) override { ++finished; }
    void requestFailed(const NetHTTPRequestPtr&) override { ++failed; }
};

class AuthenticationTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override {
        NetHTTPRequest::clearSession();
        // Session, proxy and platform credentials are kept in three places, and each is emptied so
        // that no test is answered by what another one left.
        for (auto& e : NetHTTPRequest::sessionProxyCredentialsStore())
            NetHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e.credentials);
        platform::URLCredentialStorage::shared().clearSession();
    }
    // Requests must end while the server and the test's delegates still exist. The extra turn of
    // the loop lets work already queued there run before the fixture goes.
    void TearDown() override {
        runMainUntil([] { return NetHTTPRequest::executingRequestCount() == 0; });
        platform::RunLoop::main().runOnce();
    }
    // An empty user or password is left unset rather than set to an empty string, so get(path)
    // gives a request with no credentials of its own.
    NetHTTPRequestPtr get(const std::string& path, const std::string& user = "", const std::string& pass = "") {
        auto r = NetHTTPRequest::requestWithURL(URL::parse(fake_.url(path)));
        if (!user.empty()) r->setUsername(user);
        if (!pass.empty()) r->setPassword(pass);
        return r;
    }
    // One entry for each request in the order recorded, with an empty string where no header was
    // sent, so positions agree with requestCount().
    std::vector<std::string> authorizations() {
        std::vector<std::string> out;
        for (auto& q : fake_.requests()) out.push_back(q.header("Authorization"));
        return out;
    }
    HttpFake fake_;
};

}  // namespace

TEST_F(AuthenticationTest, RightAndWrongPasswordsForBasicAndDigest) {
    struct Case {
        const char* scheme;
        const char* password;
        bool succeeds;
    } cases[] = {{"Basic", "good", true}, {"Basic", "bad", false}, {"Digest", "good", true}, {"Digest", "bad", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.password);
        // Credentials accepted in one case would otherwise be in the store for the next and could
        // hide a wrong password or change the store's size.
        NetHTTPRequest::clearSession();
        std::string path = std::string("/") + c.scheme + "-" + c.password;
        fake_.route(path, guarded(c.scheme, "good"));
        // The server keeps its record through all four cases. Each adds two requests, so the third
        // case starts at 4 and reads sent[4] and sent[5].
        std::size_t before = fake_.requestCount();
        auto r = get(path, "ann", c.password);
        r->startSynchronous();
        auto sent = authorizations();
        ASSERT_EQ(sent.size() - before, 2u);  // asked once, answered once: refused credentials are not sent again
        EXPECT_EQ(sent[before], "");          // nothing before the challenge over plain http
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the header begins with the scheme and a space.
        EXPECT_EQ(sent[before + 1].rfind(std::string(c.scheme) + " ", 0), 0u) << sent[before + 1];
        if (c.succeeds) {
            EXPECT_EQ(r->error(), nullptr);
            EXPECT_EQ(r->responseString(), "welcome");
            EXPECT_EQ(r->authenticationScheme(), c.scheme);
            EXPECT_EQ(r->authenticationRealm(), "shop");
            ASSERT_NE(r->requestCredentials(), nullptr);
            EXPECT_EQ(NetHTTPRequest::sessionCredentialsStore().size(), 1u);
        } else {
            ASSERT_NE(r->error(), nullptr);
            EXPECT_EQ(r->error()->code, NetAuthenticationErrorType);
            EXPECT_EQ(r->error()->description, "Authentication needed");
            // The request fails but keeps the last response, so the status of the refusal can
            // still be read.
            EXPECT_EQ(r->responseStatusCode(), 401);
            // Refused credentials leave the session store.
            EXPECT_TRUE(NetHTTPRequest::sessionCredentialsStore().empty());
        }
    }
}

TEST_F(AuthenticationTest, SessionCredentialsServeTheNextRequestWithoutAsking) {
    HttpFake other;  // another origin, so the two stores' entries cannot stand in for each other
    fake_.route("/basic", guarded("Basic", "good"));
    other.route("/digest", guarded("Digest", "good"));
    get("/basic", "ann", "good")->startSynchronous();
    auto first = NetHTTPRequest::requestWithURL(URL::parse(other.url("/digest")));
    first->setUsername("ann");
    first->setPassword("good");
    first->startSynchronous();
    // Two requests on each server, a challenge and its answer, show that both stores were filled
    // by a real exchange before they are relied on.
    ASSERT_EQ(fake_.requestCount(), 2u);
    ASSERT_EQ(other.requestCount(), 2u);

    // It has no answers, so being asked even once would cancel the request; the replies below can
    // only come from stored credentials.
    auto delegate = std::make_shared<Answerer>();
    auto basic = get("/basic");
    basic->setDelegate(delegate);
    basic->startSynchronous();
    auto digest = NetHTTPRequest::requestWithURL(URL::parse(other.url("/digest")));
    digest->setDelegate(delegate);
    digest->startSynchronous();
    EXPECT_EQ(basic->responseString(), "welcome");
    EXPECT_EQ(digest->responseString(), "welcome");
    EXPECT_EQ(delegate->asked, 0);
    // Basic over plain http waits for the challenge even with stored credentials; Digest goes at once.
    auto sent = authorizations();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], "");
    EXPECT_EQ(sent[3].rfind("Basic ", 0), 0u);
    // Two requests came from the first exchange and just one from the second, since the stored
    // Digest answer went out with it.
    ASSERT_EQ(other.requestCount(), 3u);
    EXPECT_EQ(other.requests()[2].header("Authorization").rfind("Digest ", 0), 0u);

    // clearSession forgets them: the next request has to be answered again.
    NetHTTPRequest::clearSession();
    // With no user name, delegate or stored entry there is nobody to ask, so the request ends with
    // an error instead of waiting.
    auto again = get("/basic");
    again->startSynchronous();
    ASSERT_NE(again->error(), nullptr);
    EXPECT_EQ(again->error()->code, NetAuthenticationErrorType);
}

TEST_F(AuthenticationTest, DelegateAnswersWhileTheRequestWaits) {
    fake_.route("/basic", guarded("Basic", "good"));
    auto delegate = std::make_shared<Answerer>();
    delegate->answers = {{"ann", "good"}};
    auto r = get("/basic");
    r->setDelegate(delegate);
    r->startAsynchronous();
    // Waits for either ending, so a wrong one shows up in the checks below rather than as a wait
    // that runs out.
    ASSERT_TRUE(runMainUntil([&] { return delegate->finished + delegate->failed > 0; }));
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(r->responseString(), "welcome");

    // A delegate that gives up ends the request with "Authentication needed".
    NetHTTPRequest::clearSession();
    // Its list is empty, so the first question already finds 0 >= 0 and cancels. The session was
    // cleared first because the credentials just accepted would have answered without asking.
    auto quitter = std::make_shared<Answerer>();
    auto q = get("/basic");
    q->setDelegate(quitter);
    q->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return quitter->failed > 0; }));
    EXPECT_EQ(quitter->asked, 1);
    EXPECT_EQ(q->error()->code, NetAuthenticationErrorType);
}

TEST_F(AuthenticationTest, WrongAnswersOverAndOverEndTheRequest) {
    fake_.route("/digest", guarded("Digest", "good"));
    auto delegate = std::make_shared<Answerer>();
    // There must be at least kMaxAuthenticationAttempts answers here; with fewer, the delegate
    // would give up first and the limit would not be what ended the request.
    delegate->answers.assign(50, {"ann", "wrong"});
    auto r = get("/digest");
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return delegate->failed > 0; }));
    EXPECT_EQ(r->error()->code, NetAuthenticationErrorType);
    EXPECT_EQ(delegate->asked, NetHTTPRequest::kMaxAuthenticationAttempts);
    // One request goes out without an answer, then one for each answer. A limit of 3 would give 4
    // requests, the last of them refused without another question.
    EXPECT_EQ(fake_.requestCount(), static_cast<std::size_t>(NetHTTPRequest::kMaxAuthenticationAttempts) + 1);
}

TEST_F(AuthenticationTest, CallbackAnswersWhenThereIsNoDelegate) {
    fake_.route("/basic", guarded("Basic", "good"));
    auto r = get("/basic");
    // The request keeps the block, so a block holding a shared pointer to it would form a cycle
    // and neither would be freed. The pointer r keeps the request alive while lock() is called.
    std::weak_ptr<NetHTTPRequest> weak = r;
    int asked = 0;
    r->setAuthenticationNeededBlock([&asked, weak] {
        ++asked;
        auto self = weak.lock();
        self->setUsername("ann");
        self->setPassword("good");
        self->retryUsingSuppliedCredentials();
    });
    // The block writes to a local through a reference, which holds because this call returns only
    // after the request has ended.
    r->startSynchronous();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(r->responseString(), "welcome");
}

TEST_F(AuthenticationTest, SchemesThatCannotBeAnsweredFailWithCodeSeven) {
    for (const char* scheme : {"Negotiate", "Kerberos", "Bearer realm=\"api\""}) {
        SCOPED_TRACE(scheme);
        fake_.route("/odd", guarded(scheme, "good"));
        // The credentials are the ones the area is set up with, so the failure comes from the
        // scheme and not from a refusal. It has its own error code, different from the one for
        // refused credentials.
        auto r = get("/odd", "ann", "good");
        r->startSynchronous();
        ASSERT_NE(r->error(), nullptr);
        EXPECT_EQ(r->error()->code, NetInternalErrorWhileApplyingCredentialsType);
        EXPECT_EQ(r->error()->description, "Failed to get authentication object from response headers");
    }
}

TEST_F(AuthenticationTest, KeychainPersistenceSavesByProtectionSpace) {
    fake_.route("/basic", guarded("Basic", "good"));
    auto r = get("/basic", "ann", "good");
    r->setUseKeychainPersistence(true);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    // The entry is found by host, port, protocol and realm together. The realm is the one the
    // server named in its challenge, not something the request was given.
    auto saved = NetHTTPRequest::savedCredentialsForHost("127.0.0.1", fake_.port(), "http", "shop");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->username, "ann");

    // A later run: no session entry, no user name, only the saved credentials.
    NetHTTPRequest::clearSession();
    // The session stores and the loaded singletons could each still supply the password. With all
    // of them cleared, the next request has to depend on what was saved.
    platform::URLCredentialStorage::shared().clearSession();
    testsupport::TempHome::resetSingletons();
    auto later = get("/basic");
    later->setUseKeychainPersistence(true);
    later->startSynchronous();
    EXPECT_EQ(later->responseString(), "welcome");

    // Without keychain persistence the saved credentials are not looked at.
    NetHTTPRequest::clearSession();
    // The saved entry still exists and only the setting differs from the request before, so the
    // failure shows that the setting decides.
    auto plain = get("/basic");
    plain->startSynchronous();
    ASSERT_NE(plain->error(), nullptr);

    // Removal takes the same four values as the lookup, and the lookup after it confirms that the
    // entry has gone.
    NetHTTPRequest::removeCredentialsForHost("127.0.0.1", fake_.port(), "http", "shop");
    EXPECT_FALSE(NetHTTPRequest::savedCredentialsForHost("127.0.0.1", fake_.port(), "http", "shop"));
}

TEST_F(AuthenticationTest, CredentialsInTheURLAnswerTheChallenge) {
    fake_.route("/basic", guarded("Basic", "good"));
    std::string url = fake_.url("/basic");
    url.insert(url.find("//") + 2, "ann:good@");
    auto r = NetHTTPRequest::requestWithURL(URL::parse(url));
    r->startSynchronous();
    EXPECT_EQ(r->responseString(), "welcome");
}

// The request has no delegate and no credentials, so the question has to reach the queue's
// delegate for the request to succeed.
TEST_F(AuthenticationTest, QueueAsksItsDelegateForARequestWithoutOne) {
    fake_.route("/basic", guarded("Basic", "good"));
    auto delegate = std::make_shared<Answerer>();
    delegate->answers = {{"ann", "good"}};
    auto queue = NetQueue::queue();
    queue->setDelegate(delegate);
    auto r = get("/basic");
    queue->addOperation(r);
    queue->go();
    // Polls the request itself, so the wait does not depend on the queue passing a finish on to
    // its delegate.
    ASSERT_TRUE(runMainUntil([&] { return r->isFinished(); }));
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(r->responseString(), "welcome");
}

TEST_F(AuthenticationTest, CredentialsStayWithTheOriginTheyWereGivenFor) {
    // Origin A sends the request on to origin B, which asks for credentials:
    // what was given for A is never offered to B, on either scheme.
    for (const char* scheme : {"Basic", "Digest"}) {
        SCOPED_TRACE(scheme);
        NetHTTPRequest::clearSession();
        // Created anew for each scheme, so its record holds only the requests of this round.
        HttpFake other;
        other.route("/secret", guarded(scheme, "good"));
        fake_.route("/go", FakeReply::redirect(302, other.url("/secret")));
        // The same account would be right for B as well. If it were offered there, the request
        // would succeed and the error expected below would be missing.
        auto r = get("/go", "ann", "good");
        r->startSynchronous();
        ASSERT_NE(r->error(), nullptr);
        EXPECT_EQ(r->error()->code, NetAuthenticationErrorType);
        for (const auto& q : other.requests()) EXPECT_EQ(q.header("Authorization"), "") << q.raw;
        // Nothing is stored for A either, because A redirects without ever asking and so never
        // accepts the credentials.
        EXPECT_TRUE(NetHTTPRequest::sessionCredentialsStore().empty());

        // A delegate asked by B answers for B: that answer goes to B and is kept for B only.
        auto delegate = std::make_shared<Answerer>();
        delegate->answers = {{"ann", "good"}};
        // This password is wrong for B, so a welcome can come only from the delegate's answer.
        auto asked = get("/go", "ann", "given-for-a");
        asked->setDelegate(delegate);
        asked->startAsynchronous();
        ASSERT_TRUE(runMainUntil([&] { return delegate->finished + delegate->failed > 0; }));
        EXPECT_EQ(delegate->asked, 1);
        EXPECT_EQ(asked->responseString(), "welcome");
        auto store = NetHTTPRequest::sessionCredentialsStore();
        ASSERT_EQ(store.size(), 1u);
        // The port tells the two origins apart, and the password shows that the delegate's answer
        // was kept rather than the one given for A.
        EXPECT_EQ(store[0].url->port(), other.port());
        EXPECT_EQ(store[0].credentials->password, "good");
    }
}

TEST_F(AuthenticationTest, AnswersLearntFromOneOriginAreNotReplayedToTheNext) {
    // A asks first and accepts; its answer must not be applied again when its
    // redirect reaches B, which asks with another scheme.
    HttpFake other;
    other.route("/secret", guarded("Digest", "good"));
    // A asks for Basic and redirects only once it has the right answer, so the request holds
    // proven credentials when it reaches B. The lambda refers to other, which outlives the
    // synchronous request below.
    fake_.route("/go", [&](const RecordedRequest& req) {
        if (req.header("Authorization") != "Basic " + platform::base64Encode("ann:good")) {
            FakeReply r = FakeReply::text("who?", 401);
            r.header("WWW-Authenticate", "Basic realm=\"shop\"");
            return r;
        }
        return FakeReply::redirect(302, other.url("/secret"));
    });
    auto r = get("/go", "ann", "good");
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetAuthenticationErrorType);
    for (const auto& q : other.requests()) EXPECT_EQ(q.header("Authorization"), "") << q.raw;
    // A's entry stays (its credentials were right), and stays A's.
    auto store = NetHTTPRequest::sessionCredentialsStore();
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store[0].url->port(), fake_.port());
}

// NTLM authenticates a connection rather than a single request, so its messages have to follow one
// another on the same one. The log lists the steps as the server saw them.
TEST_F(AuthenticationTest, NtlmRunsItsThreeMessagesOnOneConnection) {
    struct Case {
        const char* name;
        std::string user, domain, password;
        std::vector<std::string> steps;
        bool succeeds;
    } cases[] = {
        // DOMAIN\user with no domain of its own splits into the two.
        {"split", "SHOP\\ann", "", "good", {"challenge", "negotiate", "accepted SHOP\\ann"}, true},
        {"domain field", "ann", "shop", "good", {"challenge", "negotiate", "accepted shop\\ann"}, true},
        // Refused once, sent once more, refused again: the request ends instead of asking for ever.
        {"wrong password",
         "ann",
         "SHOP",
         "bad",
         {"challenge", "negotiate", "refused SHOP\\ann", "negotiate", "refused SHOP\\ann"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetHTTPRequest::clearSession();
        auto log = std::make_shared<fakes::NtlmLog>();
        // The path uses only the first letter of the name, giving /ntlm-s, /ntlm-d and /ntlm-w, so
        // a new case needs a name with another initial.
        std::string path = std::string("/ntlm-") + c.name[0];
        fake_.route(path, fakes::ntlmArea({"SHOP", "ann", "good"}, log));
        auto r = get(path, c.user, c.password);
        // The domain is left unset when the case has none, which is what lets SHOP\ann be split.
        // In the second case, lower-case shop is accepted for SHOP and logged as it was sent.
        if (!c.domain.empty()) r->setDomain(c.domain);
        r->setRequestMethod("POST");
        r->appendPostData(std::string("a body that waits for the exchange"));
        r->startSynchronous();
        EXPECT_EQ(log->snapshot(), c.steps);
        if (c.succeeds) {
            // The streamed text is evaluated only when the assertion fails, that is when error()
            // is not null, so a successful case does not dereference it.
            ASSERT_EQ(r->error(), nullptr) << r->error()->description;
            EXPECT_EQ(r->responseString(), "welcome");
            EXPECT_EQ(r->authenticationScheme(), "NTLM");
            // Unlike Basic and Digest here, NTLM names no realm, and the property is then absent
            // rather than an empty string.
            EXPECT_EQ(r->authenticationRealm(), std::nullopt);
            // The last request is the accepted one, so the body must still be complete after the
            // earlier messages of the exchange.
            EXPECT_EQ(fake_.requests().back().body, "a body that waits for the exchange");
        } else {
            ASSERT_NE(r->error(), nullptr);
            EXPECT_EQ(r->error()->code, NetAuthenticationErrorType);
            // The two refusals in the steps: after the first challenge, the negotiate and refused
            // pair occurs twice before the request gives up.
            EXPECT_EQ(r->authenticationRetryCount(), 2);
        }
    }
}
