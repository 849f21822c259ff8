#pragma once
// The OpenSSL objects behind the identity types, for the service's TLS set-up.

#include <platform_http/identity.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

namespace zezi_platform::http {

struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

class IdentityStore {
public:
    PkeyPtr key;                     // absent when the file holds none
    X509Ptr key_certificate;         // the certificate matching `key`, if any
    std::vector<X509Ptr> others;     // the remaining certificates, in file order
};

class ClientIdentity {
public:
    X509Ptr certificate;
    PkeyPtr key;                     // absent: the certificate alone is offered
    std::vector<X509Ptr> chain;
};

X509Ptr share(X509* certificate);
PkeyPtr share(EVP_PKEY* key);

}  // namespace zezi_platform::http
