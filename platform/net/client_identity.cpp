/*
 * Turns certificate and key material, given as PEM text, a PKCS#12 bundle or a file, into one
 * ClientIdentity holding both as PEM strings. fromFile chooses a reader by file extension, and the
 * two readers decode into owning OpenSSL pointers. Both end in ClientIdentityBuilder::make, which
 * checks that the key fits the first certificate before writing everything out again. Failures go
 * through fail, which yields null and a reason.
 */
#include "platform/net/client_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fstream>
#include <vector>

#include "platform/crypto/crypto_library.h"

namespace platform {

namespace {

// A bundle or PEM file larger than this is no identity.
constexpr std::size_t kMaxIdentityBytes = 1024 * 1024;

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// The size check comes first, so the cast to int cannot overflow. The BIO reads the caller's bytes
// in place, so they must outlive it.
BioPtr readBio(std::string_view bytes) {
    if (bytes.size() > kMaxIdentityBytes) return nullptr;
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string bioText(BIO* b) {
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Empties this thread's OpenSSL error queue, so that a stale entry is not taken for the failure of
// a later call on the same thread.
ClientIdentityPtr fail(std::string* error, std::string why) {
    ERR_clear_error();
    if (error) *error = std::move(why);
    return nullptr;
}

}  // namespace

class ClientIdentityBuilder {
public:
    static ClientIdentityPtr make(std::vector<X509Ptr> certs, KeyPtr key, std::string* error) {
        if (certs.empty()) return fail(error, "no certificate");
        if (!key) return fail(error, "no private key");
        if (X509_check_private_key(certs.front().get(), key.get()) != 1)
            return fail(error, "the private key does not belong to the certificate");
        BioPtr certOut(BIO_new(BIO_s_mem())), keyOut(BIO_new(BIO_s_mem())), subject(BIO_new(BIO_s_mem()));
        if (!certOut || !keyOut || !subject) return fail(error, "out of memory");
        // Order matters: the certificate matching the key is written first, then the chain as it
        // was read.
        for (auto& c : certs)
            if (PEM_write_bio_X509(certOut.get(), c.get()) != 1) return fail(error, "a certificate cannot be written");
        // With no cipher given, the key is written unencrypted, so key_ holds it in the clear.
        if (PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return fail(error, "the private key cannot be written");
        X509_NAME_print_ex(subject.get(), X509_get_subject_name(certs.front().get()), 0, XN_FLAG_RFC2253);
        // The constructor is private and open to this friend class only, which std::make_shared
        // could not use.
        auto id = std::shared_ptr<ClientIdentity>(new ClientIdentity);
        id->certificates_ = bioText(certOut.get());
        id->key_ = bioText(keyOut.get());
        id->subject_ = bioText(subject.get());
        return id;
    }
};

ClientIdentityPtr ClientIdentity::fromPEM(std::string_view pem, std::string_view keyPEM, std::string* error) {
    holdCryptoLibrary();
    auto in = readBio(pem);
    if (!in) return fail(error, "the certificate text is too large");
    std::vector<X509Ptr> certs;
    while (X509* c = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) certs.emplace_back(c);
    // The loop ends when no further certificate can be read, which leaves an error queued even
    // after a good read.
    ERR_clear_error();
    // Reading the certificates used up the first BIO, so the key is looked for from the start of
    // the text again. PEM blocks of other kinds are skipped, which is why either order works.
    auto keyIn = readBio(keyPEM.empty() ? pem : keyPEM);
    if (!keyIn) return fail(error, "the key text is too large");
    // An encrypted key is refused rather than asked for: no passphrase prompt here.
    KeyPtr key(PEM_read_bio_PrivateKey(
        keyIn.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    return ClientIdentityBuilder::make(std::move(certs), std::move(key), error);
}

ClientIdentityPtr ClientIdentity::fromPKCS12(std::string_view bundle, std::string_view passphrase, std::string* error) {
    holdCryptoLibrary();
    auto in = readBio(bundle);
    if (!in) return fail(error, "the bundle is too large");
    PKCS12* p12 = d2i_PKCS12_bio(in.get(), nullptr);
    if (!p12) return fail(error, "not a PKCS#12 bundle");
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // PKCS12_parse wants a NUL-terminated string, which a string_view does not promise.
    std::string pass(passphrase);
    int ok = PKCS12_parse(p12, pass.c_str(), &key, &cert, &chain);
    PKCS12_free(p12);
    if (ok != 1) return fail(error, "the bundle cannot be opened with this passphrase");
    std::vector<X509Ptr> certs;
    // The bundle's own certificate must go in front of the chain, because make compares the key
    // with the first entry.
    if (cert) certs.emplace_back(cert);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) certs.emplace_back(sk_X509_value(chain, i));
    if (chain) sk_X509_free(chain);  // the certificates now belong to `certs`
    return ClientIdentityBuilder::make(std::move(certs), KeyPtr(key), error);
}

ClientIdentityPtr ClientIdentity::fromFile(const std::string& path, std::string_view passphrase, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot read " + path);
    std::string bytes;
    // One byte over the limit is asked for: a file of 1048576 bytes passes, while a longer one
    // yields 1048577 and is refused without being read whole.
    bytes.resize(kMaxIdentityBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxIdentityBytes) return fail(error, path + " is too large for an identity");
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "p12" || ext == "pfx") return fromPKCS12(bytes, passphrase, error);
    return fromPEM(bytes, {}, error);
}

}  // namespace platform
