#pragma once
// A client identity for TLS client authentication: a certificate (with any
// chain certificates after it) and its private key, read from PEM text or a
// PKCS#12 bundle. The TLS layer presents it when a server asks for one.
// Immutable once made; any thread.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class ClientIdentity;
using ClientIdentityPtr = std::shared_ptr<const ClientIdentity>;

class ClientIdentity {
public:
    // PEM text holding the certificate(s) and the key (in either order; the
    // key may also come in `keyPEM`). Nothing, with the reason in `error`,
    // when either is missing or unreadable, or the key does not belong to the
    // first certificate.
    static ClientIdentityPtr fromPEM(std::string_view pem, std::string_view keyPEM = {}, std::string* error = nullptr);
    // A PKCS#12 bundle (its bytes) opened with its passphrase.
    static ClientIdentityPtr fromPKCS12(std::string_view bundle, std::string_view passphrase,
                                        std::string* error = nullptr);
    // Files of either kind: ".p12"/".pfx" as PKCS#12, anything else as PEM.
    static ClientIdentityPtr fromFile(const std::string& path, std::string_view passphrase = {},
                                      std::string* error = nullptr);

    // The certificate chain and the key, as PEM (what the TLS layer is handed).
    const std::string& certificatePEM() const { return certificates_; }
    const std::string& privateKeyPEM() const { return key_; }
    // The first certificate's subject, one line ("CN=ann,O=Shop").
    const std::string& subject() const { return subject_; }

private:
    friend class ClientIdentityBuilder;
    ClientIdentity() = default;
    std::string certificates_, key_, subject_;
};

}  // namespace platform
