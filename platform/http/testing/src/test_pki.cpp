/*
 * Builds a small certificate authority in memory, together with server and client certificates
 * signed by it and a self-signed server certificate. The first call to TestPki::get() runs make(),
 * which generates the keys, issues the root and then the other certificates, and finally turns the
 * results into PEM text and PKCS#12 bytes. The OpenSSL objects live only inside make(); callers
 * see just the serialized copies in one shared, constant TestPki. A failed key generation,
 * extension, signature or PKCS#12 creation throws std::runtime_error.
 */
#include <platform_http_testing/test_pki.hpp>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace zezi_platform::http::testing {

namespace {

// Sole owner of one P-256 private key. Copying is deleted because two owners would free the same
// pointer twice.
struct Key {
    EVP_PKEY* p = nullptr;
    Key() : p(EVP_EC_gen("P-256")) {
        if (!p)
            throw std::runtime_error("EC key generation failed");
    }
    ~Key() { EVP_PKEY_free(p); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

struct Cert {
    X509* p = X509_new();
    ~Cert() { X509_free(p); }
    Cert() = default;
    Cert(const Cert&) = delete;
    Cert& operator=(const Cert&) = delete;
};

// Parses `value` in OpenSSL's text syntax for extensions and appends the result to `cert`. The
// context carries both certificates because some values are derived from them: "hash" for the
// subject key identifier is computed from the public key of `cert`, which must therefore be set
// first.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad certificate extension");
    // X509_add_ext stores its own copy, so the local extension still has to be freed; -1 appends
    // it at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Issues a certificate for `key`, signed by `issuer_key` (and named after
// `issuer`, or self-issued when null).
void issue(Cert& cert, const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
           long not_before_days, long not_after_days, const char* san, bool ca, bool client, long serial) {
    // The version field counts from zero, so 2 means X.509 v3, the version that permits
    // extensions.
    X509_set_version(cert.p, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.p), serial);
    // Offsets are days relative to now, 86400 seconds each, and negative ones lie in the past: -30
    // and -1 give a certificate that ran out a day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.p), not_before_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.p), not_after_days * 86400);
    X509_set_pubkey(cert.p, key);
    // This is the certificate's own name object, not a copy, so adding the CN changes the
    // certificate directly. It must be filled before the next step, which copies it as the issuer
    // name when `issuer` is null.
    X509_NAME* name = X509_get_subject_name(cert.p);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(cert.p, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuer_cert = issuer ? issuer : cert.p;
    if (ca) {
        add_extension(cert.p, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.p, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.p, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.p, issuer_cert, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.p, issuer_cert, NID_ext_key_usage, client ? "clientAuth" : "serverAuth");
    }
    if (san)
        add_extension(cert.p, issuer_cert, NID_subject_alt_name, san);
    add_extension(cert.p, issuer_cert, NID_subject_key_identifier, "hash");
    // The signature covers the names, dates, key and extensions, so it has to come last; changing
    // any of them afterwards would invalidate it.
    if (!X509_sign(cert.p, issuer_key, EVP_sha256()))
        throw std::runtime_error("certificate signing failed");
}

std::string pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the string copies it before BIO_free releases
    // that memory.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher and no passphrase the key is written as unencrypted PEM.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

// Bundles a certificate with an optional key and an optional CA certificate; a null `key` yields a
// bundle that holds no private key.
std::vector<std::byte> pkcs12(const std::string& password, EVP_PKEY* key, X509* cert, X509* ca) {
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (ca)
        sk_X509_push(chain, ca);
    PKCS12* p12 = PKCS12_create(password.c_str(), "zezi test client", key, cert, chain, 0, 0, 0, 0, 0);
    // Frees only the stack. The pushed CA certificate was never owned by it and still belongs to
    // the caller.
    sk_X509_free(chain);
    if (!p12)
        throw std::runtime_error("PKCS#12 creation failed");
    unsigned char* der = nullptr;
    // Because `der` starts as null, OpenSSL allocates the output buffer itself, which is why it is
    // released with OPENSSL_free after the copy.
    const int n = i2d_PKCS12(p12, &der);
    std::vector<std::byte> out(reinterpret_cast<std::byte*>(der), reinterpret_cast<std::byte*>(der) + n);
    OPENSSL_free(der);
    PKCS12_free(p12);
    return out;
}

TestPki make() {
    TestPki pki;
    Key ca_key, server_key, client_key, rogue_key;
    Cert ca, server, expired, wrong_host, self_signed, client;
    issue(ca, "zezi test root", ca_key.p, nullptr, ca_key.p, -1, 30, nullptr, true, false, 1);
    const char* loopback = "IP:127.0.0.1,DNS:localhost";
    // The server certificates from here to `self_signed` share server_key, so the single
    // server_key_pem fits each of them. Each one departs from the good certificate in one respect,
    // such as its dates, names or issuer, so that a test can pin a failure to that cause.
    issue(server, "127.0.0.1", server_key.p, ca.p, ca_key.p, -1, 30, loopback, false, false, 2);
    issue(expired, "127.0.0.1", server_key.p, ca.p, ca_key.p, -30, -1, loopback, false, false, 3);
    issue(wrong_host, "other.invalid", server_key.p, ca.p, ca_key.p, -1, 30, "DNS:other.invalid", false, false, 4);
    issue(self_signed, "127.0.0.1", server_key.p, nullptr, server_key.p, -1, 30, loopback, false, false, 5);
    issue(client, "zezi test client", client_key.p, ca.p, ca_key.p, -1, 30, nullptr, false, true, 6);
    pki.ca_pem = pem(ca.p);
    pki.server_key_pem = pem(server_key.p);
    pki.server_cert_pem = pem(server.p);
    pki.expired_cert_pem = pem(expired.p);
    pki.wrong_host_cert_pem = pem(wrong_host.p);
    pki.self_signed_cert_pem = pem(self_signed.p);
    pki.client_key_pem = pem(client_key.p);
    pki.client_cert_pem = pem(client.p);
    pki.client_p12 = pkcs12(pki.client_p12_password, client_key.p, client.p, ca.p);
    pki.client_p12_without_key = pkcs12(pki.client_p12_password, nullptr, client.p, nullptr);
    return pki;
}

}  // namespace

const TestPki& TestPki::get() {
    // A function-local static is initialized once even with concurrent first callers. If make()
    // throws, the next call tries again.
    static const TestPki pki = make();
    return pki;
}

}  // namespace zezi_platform::http::testing
