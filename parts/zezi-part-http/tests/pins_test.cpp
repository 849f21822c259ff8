/*
 * Tests how public key pins are matched to hosts, how a key digest is read out of DER
 * certificates, and how a client answers the questions a transport asks about certificates and
 * logins. Certificates are generated with OpenSSL, which also supplies the expected digest, so the
 * digest code is checked against an independent encoder. The question tests send a request through
 * the harness, put a question to the recorded exchange, and then read back the answer it
 * collected. Scripted hooks stand in for the application's decision.
 */
#include "zezi_part_http/crypto.hpp"
#include "zezi_part_http/pins.hpp"

#include "http_harness.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zezi_http::test {
namespace {

// A self-signed certificate made here, with the SHA-256 of its public key.
struct TestCertificate {
    Bytes der;
    PinDigest spki{};
};

TestCertificate make_certificate(bool with_version = true) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The X.509 version field counts from zero, so 2 means v3. When it is left unset the
    // certificate is v1 and DER omits the field, which puts the public key one element earlier in
    // the certificate body.
    if (with_version)
        X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    // The signature covers the fields set above, so signing has to come last. Issuer and subject
    // are the same name, which makes the certificate self-signed.
    X509_sign(cert, key, EVP_sha256());

    TestCertificate out;
    // Called with null, i2d_X509 only returns the encoded length. The second call writes the bytes
    // and advances the pointer it is given, so it works on the separate variable p.
    int n = i2d_X509(cert, nullptr);
    out.der.resize(static_cast<std::size_t>(n));
    unsigned char* p = out.der.data();
    i2d_X509(cert, &p);
    int k = i2d_PUBKEY(key, nullptr);
    Bytes spki(static_cast<std::size_t>(k));
    p = spki.data();
    i2d_PUBKEY(key, &p);
    // The digest covers the whole encoded SubjectPublicKeyInfo, algorithm included, not just the
    // raw key bits.
    out.spki = sha256(std::span<std::uint8_t const>(spki));
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

TEST(CertificatePins, PatternsMatchHostsAndWildcardsSubdomainsOnly) {
    struct Case {
        char const* pattern;
        char const* host;
        bool matches;
    };
    // A wildcard needs at least one character before the suffix's dot and may span several labels,
    // as in a.b.example.com. The comparison is case-sensitive, so "Example.com" misses
    // "example.com", and a lone star does not match.
    Case const cases[] = {
        {"example.com", "example.com", true},     {"example.com", "www.example.com", false},
        {"*.example.com", "www.example.com", true}, {"*.example.com", "a.b.example.com", true},
        {"*.example.com", "example.com", false},  {"*.example.com", ".example.com", false},
        {"*.example.com", "badexample.com", false}, {"Example.com", "example.com", false},
        {"*", "example.com", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.host);
        EXPECT_EQ(pin_pattern_matches(c.pattern, c.host), c.matches);
    }
}

TEST(CertificatePins, PinWithoutKindEndsTheWalk) {
    PinDigest a{};
    a[0] = 1;
    PinDigest b{};
    b[0] = 2;
    std::vector<CertificatePin> pins = {
        {"*.example.com", 1, a}, {"other.com", 1, b}, {"www.example.com", 0, b},
        {"www.example.com", std::nullopt, b}, {"*.example.com", 1, b}};
    auto found = pins_for_host(pins, "www.example.com");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (std::pair<std::uint8_t, PinDigest>{1, a}));
    EXPECT_EQ(found[1], (std::pair<std::uint8_t, PinDigest>{0, b}));
    // The pin without a kind names another host, so it does not stop this walk. The first and last
    // wildcard pins both match, giving two.
    EXPECT_EQ(pins_for_host(pins, "deep.sub.example.com").size(), 2u);
}

TEST(CertificatePins, SpkiDigestOfRealCertificates) {
    // Both layouts are needed, because the version field shifts the position of the key.
    for (bool version : {true, false}) {
        SCOPED_TRACE(version ? "v3 certificate" : "v1 certificate");
        TestCertificate cert = make_certificate(version);
        auto digest = spki_digest(cert.der);
        ASSERT_TRUE(digest);
        EXPECT_EQ(*digest, cert.spki);
    }
}

TEST(CertificatePins, MalformedDerHasNoDigest) {
    TestCertificate cert = make_certificate();
    // The outer header still promises the full length, but only 40 bytes remain.
    Bytes truncated(cert.der.begin(), cert.der.begin() + 40);
    Bytes wrong_tag = cert.der;
    wrong_tag[0] = 0x31;
    // The length byte 0x85 announces five further length bytes, a wider form than the reader
    // accepts.
    Bytes long_length = {0x30, 0x85, 0, 0, 0, 0, 1};
    Bytes const cases[] = {{}, {0x30}, truncated, wrong_tag, long_length, {0x30, 0x02, 0x02, 0x00}};
    for (auto const& der : cases)
        EXPECT_FALSE(spki_digest(der));
    // Certificates that yield no digest are dropped from the list instead of failing the whole
    // chain: of truncated, good and empty, only the good one remains.
    EXPECT_EQ(spki_digests({cases[2], cert.der, cases[0]}), (std::vector<PinDigest>{cert.spki}));
}

// A certificate hook that answers one scripted value.
struct CertificateAnswer : CertificateHook {
    Credentials answer;
    int asked = 0;
    explicit CertificateAnswer(Credentials a) : answer(std::move(a)) {}
    void on_certificate(CertificateQuestion const&, HookResponder responder) override {
        ++asked;
        // The hook answers before it returns, so a test can read the transport's answer right
        // after asking the question.
        responder.answer(answer);
    }
};

TEST(CertificatePins, QuestionsAreDecidedByPinsTrustAndHook) {
    TestCertificate cert = make_certificate();
    // Each call generates a new key, so this certificate's digest serves as a pin that misses.
    TestCertificate other = make_certificate();
    struct Case {
        char const* name;
        std::vector<CertificatePin> pins;
        bool trusted;
        // Without a value no hook is installed. That differs from no_answer, where a hook is asked
        // but leaves the decision open.
        std::optional<Credentials> hook;
        QuestionAnswerKind answer;
        int hook_asked;
    };
    // A matching pin accepts only a certificate that is already trusted; an untrusted one still
    // goes to the hook, or to the default without a hook. Pins that apply to the host but miss
    // reject at once, without asking the hook. A kind 0 pin counts as applying yet cannot match,
    // so it rejects even with the right digest.
    std::vector<Case> const cases = {
        {"no pins no hook", {}, true, std::nullopt, QuestionAnswerKind::UseDefault, 0},
        {"no pins, hook trusts", {}, false, Credentials::trust(), QuestionAnswerKind::Accept, 1},
        {"no pins, hook distrusts", {}, true, Credentials::distrust(), QuestionAnswerKind::Reject, 1},
        {"no pins, hook cancels", {}, true, Credentials::cancel(), QuestionAnswerKind::Reject, 1},
        {"no pins, hook no answer", {}, true, Credentials::no_answer(), QuestionAnswerKind::UseDefault, 1},
        {"wildcard pin, trusted", {{"*.example.com", 1, cert.spki}}, true, std::nullopt,
         QuestionAnswerKind::Accept, 0},
        {"wildcard pin, untrusted, no hook", {{"*.example.com", 1, cert.spki}}, false, std::nullopt,
         QuestionAnswerKind::UseDefault, 0},
        {"wildcard pin, untrusted, hook trusts", {{"*.example.com", 1, cert.spki}}, false, Credentials::trust(),
         QuestionAnswerKind::Accept, 1},
        {"pins that miss reject whatever the hook", {{"www.example.com", 1, other.spki}}, true,
         Credentials::trust(), QuestionAnswerKind::Reject, 0},
        {"kind 0 never matches", {{"www.example.com", 0, cert.spki}}, true, std::nullopt,
         QuestionAnswerKind::Reject, 0},
        {"pin of another host does not apply", {{"example.com", 1, other.spki}}, true, std::nullopt,
         QuestionAnswerKind::UseDefault, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ClientConfig config = h.config();
        config.pins = c.pins;
        std::shared_ptr<CertificateAnswer> hook;
        if (c.hook) {
            hook = std::make_shared<CertificateAnswer>(*c.hook);
            config.certificate_hook = hook;
        }
        Collected got;
        auto handle = send(new_client(std::move(config)), HttpRequest(HttpMethod::Get, "https://www.example.com/"),
                           got.completion());
        auto ex = h.last();
        ASSERT_TRUE(ex);
        // The host arrives in mixed case and the lower-case pins must still apply to it. The id 77
        // has to come back with the answer.
        ex->question(Question{CertificateQuestion{"WWW.Example.COM", {cert.der}, 0, c.trusted}, 77});
        auto answers = ex->answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first.kind, c.answer);
        EXPECT_EQ(answers[0].second, 77u);
        EXPECT_EQ(hook ? hook->asked : 0, c.hook_asked);
    }
}

// Gives the same scripted answer to each credentials question, before returning.
struct LoginHook : CredentialsHook {
    Credentials answer;
    int asked = 0;
    explicit LoginHook(Credentials a) : answer(std::move(a)) {}
    void on_credentials(AuthContext const&, HookResponder responder) override {
        ++asked;
        responder.answer(answer);
    }
};

TEST(TransportQuestions, CredentialsQuestionsByAnswer) {
    struct Case {
        char const* name;
        std::optional<Credentials> hook;
        std::uint32_t attempts;
        QuestionAnswer answer;
        std::size_t exchanges_after_401; // 2 when the request still answers a 401 itself
    };
    // Only a user name and password can answer this question, so a bearer token falls back to the
    // default. With three attempts already counted, the hook's login is not presented either.
    Case const cases[] = {
        {"login", Credentials::user_password("u", "p"), 0, QuestionAnswer::login("u", "p"), 2},
        {"cancel aborts", Credentials::cancel(), 1, QuestionAnswer::abort(), 1},
        {"token cannot be presented", Credentials::bearer_token("t"), 0, QuestionAnswer::use_default(), 1},
        {"no hook", std::nullopt, 0, QuestionAnswer::use_default(), 1},
        {"third attempt asks no hook", Credentials::user_password("u", "p"), 3, QuestionAnswer::use_default(),
         1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ClientConfig config = h.config();
        std::shared_ptr<LoginHook> hook;
        if (c.hook) {
            hook = std::make_shared<LoginHook>(*c.hook);
            config.credentials_hook = hook;
        }
        Collected got;
        auto handle = send(new_client(std::move(config)), HttpRequest(HttpMethod::Get, "http://127.0.0.1/"),
                           got.completion());
        auto ex = h.last();
        ex->question(Question{CredentialsQuestion{"127.0.0.1", "r", AuthScheme::basic(), c.attempts, 80, false}, 5});
        auto answers = ex->answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, c.answer);
        // After a refusal the request answers no 401 itself.
        ex->respond(401, {{"WWW-Authenticate", "Basic realm=\"r\""}}, {});
        // The 401 leads to a second exchange only where the question was answered with a login;
        // after an abort or a default answer the count stays at one.
        EXPECT_EQ(h.transport->exchange_count(), c.exchanges_after_401);
    }
}

} // namespace
} // namespace zezi_http::test
