// PKCS#12 client identities: import, choice of certificate, presentation to a
// server that requires one.

#include "harness.hpp"

#include <platform_http/identity.hpp>

namespace zezi_platform::http::test {
namespace {

using testing::LoopbackServer;
using testing::TestPki;

// Uses `EXPECT_TRUE` because gtest's `ASSERT` macros return nothing and cannot stand in a function
// with a result. After a failed import the result is null, which the caller has to check or pass
// on as no identity.
std::shared_ptr<const ClientIdentity> client_identity() {
    const auto& pki = TestPki::get();
    auto store = import_pkcs12(pki.client_p12, pki.client_p12_password);
    EXPECT_TRUE(store);
    return store ? find_certificate(**store, FindKind::with_private_key) : nullptr;
}

TEST(IdentityTest, ImportFindsTheCertificateWithItsKey) {
    const auto identity = client_identity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity_subject(*identity), "/CN=zezi test client");
}

TEST(IdentityTest, ImportFailuresAreTold) {
    const auto& pki = TestPki::get();
    const std::vector<std::byte> garbage = {std::byte{0x30}, std::byte{0x03}, std::byte{1}, std::byte{2}};
    struct Case {
        const char* name;
        std::span<const std::byte> bytes;
        std::optional<std::string_view> password;
        IdentityError expected;
    };
    // A missing password and a wrong one give the same error. The last two cases do pass a
    // password, so their error has to come from the bytes.
    const Case cases[] = {
        {"wrong password", pki.client_p12, "wrong", IdentityError::wrong_password},
        {"no password", pki.client_p12, std::nullopt, IdentityError::wrong_password},
        {"empty", {}, "x", IdentityError::not_pkcs12},
        {"garbage", garbage, "x", IdentityError::not_pkcs12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = import_pkcs12(c.bytes, c.password);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), c.expected);
    }
}

TEST(IdentityTest, KeylessFileOffersItsFirstCertificate) {
    const auto& pki = TestPki::get();
    const auto store = import_pkcs12(pki.client_p12_without_key, pki.client_p12_password);
    ASSERT_TRUE(store);
    // Asking for a private key finds nothing here although the import succeeded; only
    // `FindKind::any` accepts a certificate without its key.
    EXPECT_FALSE(find_certificate(**store, FindKind::with_private_key));
    const auto any = find_certificate(**store, FindKind::any);
    ASSERT_TRUE(any);
    EXPECT_EQ(identity_subject(*any), "/CN=zezi test client");
}

// Leaves out the base `SetUp`, which would open a session without an identity. The inherited
// `TearDown` still closes the session, so each test must call `open_session` first.
class ClientCertificateTest : public ServiceTest {
protected:
    void SetUp() override {
        // The session is opened by each test, with or without an identity.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
};

TEST_F(ClientCertificateTest, IdentityReachesAServerThatRequiresOne) {
    open_session(client_identity());
    for (bool tls12 : {false, true}) {
        SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
        LoopbackServer server({.tls = testing::TlsMode::valid, .require_client_certificate = true, .tls12_only = tls12});
        server.on("/", testing::reply(200, "hello client"));
        const Handle request = open(server, "GET", "/", Security::tls);
        ASSERT_EQ(fetch_head(request).value(), 200u);
        EXPECT_EQ(read_all(request).value(), "hello client");
        close_request(request);
        // Checked from the server's side: a 200 alone would not show which certificate had been
        // presented.
        EXPECT_EQ(server.requests().at(0).client_subject, "/CN=zezi test client");
    }
}

TEST_F(ClientCertificateTest, MissingIdentityIsTold) {
    open_session(nullptr);
    // The versions refuse at different moments. In TLS 1.2 the server checks the certificate
    // within the handshake; in TLS 1.3 the client may finish its handshake and send the request
    // before the refusal arrives. `fetch_head` returns the failure from either stage, and the code
    // must be the same.
    for (bool tls12 : {false, true}) {
        SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
        LoopbackServer server({.tls = testing::TlsMode::valid, .require_client_certificate = true, .tls12_only = tls12});
        server.on("/", testing::reply(200, ""));
        const Handle request = open(server, "GET", "/", Security::tls);
        EXPECT_EQ(fetch_head(request).error(), ErrorCode::client_cert_needed);
        close_request(request);
    }
}

}  // namespace
}  // namespace zezi_platform::http::test
