// Client certificates: an identity made from PEM text or a PKCS#12 bundle,
// presented to a local TLS server that will not talk without one.
#include <gtest/gtest.h>

#include "net/http_request.h"
#include "platform/net/client_identity.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/temp_home.h"

using fakes::FakeReply;
using fakes::HttpFake;
using platform::ClientIdentity;

namespace {

// Pairs one made-up identity with a TLS server that is handed that identity's certificate, so a
// test can set a client the server knows against one it does not.
class ClientCertificateTest : public testsupport::TempHomeTest {
protected:
    // The single route for "/" also answers "/private", the path that request() asks for: the test
    // below gets this greeting back from there.
    ClientCertificateTest()
        : phone_(fakes::makeTestIdentity("ann-phone")),
          server_(HttpFake::Options{"127.0.0.1", true, true, phone_.certificatePEM}) {
        server_.route("/", FakeReply::text("hello, certified client"));
    }
    NetHTTPRequestPtr request() {
        auto r = NetHTTPRequest::requestWithURL(platform::URL::parse(server_.url("/private")));
        r->setValidatesSecureCertificate(false);  // the server's own certificate is made up on the spot
        r->setTimeOutSeconds(20);
        return r;
    }
    // Must stay declared before server_: members are built in declaration order, and the server's
    // options read the certificate out of phone_.
    fakes::TestIdentity phone_;
    HttpFake server_;
};

}  // namespace

TEST_F(ClientCertificateTest, IdentitiesFromPemAndPkcs12) {
    std::string error;
    // One text may hold both parts, here with the key ahead of the certificate and the second
    // argument left empty.
    auto both = ClientIdentity::fromPEM(phone_.keyPEM + phone_.certificatePEM, {}, &error);
    ASSERT_TRUE(both) << error;
    EXPECT_EQ(both->subject(), "CN=ann-phone");
    auto apart = ClientIdentity::fromPEM(phone_.certificatePEM, phone_.keyPEM, &error);
    ASSERT_TRUE(apart) << error;
    auto bundle = ClientIdentity::fromPKCS12(phone_.pkcs12, "sesame", &error);
    ASSERT_TRUE(bundle) << error;
    EXPECT_EQ(bundle->subject(), "CN=ann-phone");
    EXPECT_EQ(bundle->certificatePEM(), both->certificatePEM());

    // Each identity is built while the table is filled, so a throwing loader would end the test
    // here; bad input has to come back as null instead. All rows but the first also leave out the
    // error argument.
    struct Bad {
        const char* name;
        platform::ClientIdentityPtr identity;
    } bad[] = {
        {"wrong passphrase", ClientIdentity::fromPKCS12(phone_.pkcs12, "open up", &error)},
        {"cut bundle", ClientIdentity::fromPKCS12(phone_.pkcs12.substr(0, phone_.pkcs12.size() / 2), "sesame")},
        {"no key", ClientIdentity::fromPEM(phone_.certificatePEM)},
        {"no certificate", ClientIdentity::fromPEM(phone_.keyPEM)},
        {"someone else's key", ClientIdentity::fromPEM(phone_.certificatePEM, fakes::makeTestIdentity("eve").keyPEM)},
        {"garbage", ClientIdentity::fromPEM(std::string(5000, '\xff'))},
        {"missing file", ClientIdentity::fromFile(home_.file("missing.p12"), "sesame")},
    };
    for (const auto& b : bad) EXPECT_EQ(b.identity, nullptr) << b.name;
}

TEST_F(ClientCertificateTest, TheIdentityIsPresentedWhenTheServerAsks) {
    for (bool fromBundle : {false, true}) {
        SCOPED_TRACE(fromBundle ? "PKCS#12" : "PEM");
        auto r = request();
        r->setClientCertificateIdentity(fromBundle ? ClientIdentity::fromPKCS12(phone_.pkcs12, "sesame")
                                                   : ClientIdentity::fromPEM(phone_.certificatePEM, phone_.keyPEM));
        r->startSynchronous();
        // The message reads through error() only when the assertion fails, which is when it is not
        // null.
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseString(), "hello, certified client");
        // The server reports the subject with a leading slash, while ClientIdentity::subject()
        // gives "CN=ann-phone" for the same certificate.
        EXPECT_EQ(server_.requests().back().clientCertificateSubject, "/CN=ann-phone");
    }
    // Without one, or with one the server does not know, there is no connection.
    auto eve = fakes::makeTestIdentity("eve");
    auto stranger = ClientIdentity::fromPEM(eve.certificatePEM + eve.keyPEM);
    ASSERT_TRUE(stranger);
    // The null pointer stands for a request with no identity set.
    for (auto identity : {platform::ClientIdentityPtr(), stranger}) {
        int failedBefore = server_.handshakesFailed();
        std::size_t requestsBefore = server_.requestCount();
        auto r = request();
        if (identity) r->setClientCertificateIdentity(identity);
        r->startSynchronous();
        EXPECT_NE(r->error(), nullptr);
        // An unchanged count shows that the refusal came during the handshake, before an HTTP
        // request was read.
        EXPECT_EQ(server_.requestCount(), requestsBefore);
        EXPECT_GT(server_.handshakesFailed(), failedBefore);
    }
}
