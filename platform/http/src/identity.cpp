/*
 * Reads a PKCS#12 file into a store of reference-counted OpenSSL objects and builds client
 * identities from it. An identity takes its own references, so it may outlive its store, and no
 * key or certificate is copied. Import failures are told apart by OpenSSL's error queue, which
 * belongs to the thread and is therefore emptied before parsing and after a failure has been read.
 */
#include <platform_http/identity.hpp>

#include "identity_internal.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <mutex>
#include <string>

namespace zezi_platform::http {

// The result owns one added reference and the caller keeps its own; null gives an empty pointer.
X509Ptr share(X509* certificate) {
    if (certificate)
        X509_up_ref(certificate);
    return X509Ptr(certificate);
}

PkeyPtr share(EVP_PKEY* key) {
    if (key)
        EVP_PKEY_up_ref(key);
    return PkeyPtr(key);
}

namespace {

// Older exporters protect PKCS#12 files with RC2-40, which OpenSSL 3 keeps in its
// legacy provider. Loading any provider explicitly stops the default one from
// loading implicitly, so both are loaded, once, into the shared default context.
struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");  // absent on some systems
    OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
        if (legacy)
            OSSL_PROVIDER_unload(legacy);
        if (fallback)
            OSSL_PROVIDER_unload(fallback);
    }
};

void load_providers_once() {
    // Made after OpenSSL's own initialisation, so unloaded before its exit handler.
    static Providers providers;
    // A failed load of the legacy provider is tolerated, so the errors it queued are dropped here.
    ERR_clear_error();
}

IdentityError classify_parse_error() {
    IdentityError result = IdentityError::other;
    unsigned long error = 0;
    // ERR_get_error removes the oldest entry each time. A MAC failure ends the search and outranks
    // an unsupported algorithm seen earlier, while an unsupported algorithm is only noted, since a
    // MAC failure may still follow.
    while ((error = ERR_get_error()) != 0) {
        const int library = ERR_GET_LIB(error);
        const int reason = ERR_GET_REASON(error);
        if (library == ERR_LIB_PKCS12 && reason == PKCS12_R_MAC_VERIFY_FAILURE) {
            result = IdentityError::wrong_password;
            break;
        }
        if (reason == ERR_R_UNSUPPORTED || (library == ERR_LIB_EVP &&
                                            (reason == EVP_R_UNSUPPORTED_ALGORITHM ||
                                             reason == EVP_R_UNSUPPORTED_CIPHER))) {
            result = IdentityError::unsupported_protection;
        }
    }
    ERR_clear_error();
    return result;
}

struct Pkcs12Free {
    void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};

}  // namespace

std::expected<std::shared_ptr<const IdentityStore>, IdentityError> import_pkcs12(
    std::span<const std::byte> bytes, std::optional<std::string_view> password) {
    load_providers_once();
    ERR_clear_error();
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return std::unexpected(IdentityError::not_pkcs12);
    // d2i_PKCS12 moves the pointer it is given past what it has read, hence a separate variable.
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &data, static_cast<long>(bytes.size())));
    if (!p12) {
        ERR_clear_error();
        return std::unexpected(IdentityError::not_pkcs12);
    }
    // A string_view need not end in NUL, which PKCS12_parse expects of its password, so the bytes
    // are copied. An absent password is passed on as null and an empty one as "".
    std::string pass;
    if (password)
        pass.assign(*password);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    if (PKCS12_parse(p12.get(), password ? pass.c_str() : nullptr, &key, &certificate, &others) != 1)
        return std::unexpected(classify_parse_error());
    auto store = std::make_shared<IdentityStore>();
    store->key.reset(key);
    store->key_certificate.reset(certificate);
    if (others) {
        for (int i = 0; i < sk_X509_num(others); ++i)
            store->others.push_back(share(sk_X509_value(others, i)));
        sk_X509_pop_free(others, X509_free);
    }
    return store;
}

std::shared_ptr<const ClientIdentity> find_certificate(const IdentityStore& store, FindKind kind) {
    auto identity = std::make_shared<ClientIdentity>();
    // A key with its matching certificate wins for both kinds. Without that pair, FindKind::any
    // falls back to the first other certificate and leaves the key empty, and with_private_key
    // returns null.
    if (store.key && store.key_certificate) {
        identity->certificate = share(store.key_certificate.get());
        identity->key = share(store.key.get());
    } else if (kind == FindKind::any && !store.others.empty()) {
        identity->certificate = share(store.others.front().get());
    } else {
        return nullptr;
    }
    // The fallback certificate is itself in store.others, so it is skipped by address. With three
    // others and no key, the first is presented and the chain holds two.
    for (const auto& other : store.others)
        if (other.get() != identity->certificate.get())
            identity->chain.push_back(share(other.get()));
    return identity;
}

std::string identity_subject(const ClientIdentity& identity) {
    char buffer[512] = {};
    // X509_NAME_oneline cuts the text to fit the buffer and ends it with NUL, so a long subject
    // comes back shortened to 511 characters.
    X509_NAME_oneline(X509_get_subject_name(identity.certificate.get()), buffer, sizeof buffer);
    return buffer;
}

}  // namespace zezi_platform::http
