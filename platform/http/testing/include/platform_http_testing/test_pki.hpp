#pragma once
// Certificates for tests against the loopback servers, made once per process with
// OpenSSL (EC P-256; a few milliseconds). Everything is PEM text except the
// PKCS#12 files.
//
//   const auto& pki = TestPki::get();
//   SessionConfig config{.trusted_roots_pem = pki.ca_pem};

#include <cstddef>
#include <string>
#include <vector>

namespace zezi_platform::http::testing {

struct TestPki {
    std::string ca_pem;                 // the test root every good certificate chains to
    std::string server_key_pem;         // the key of all server certificates below
    std::string server_cert_pem;        // 127.0.0.1 and localhost, valid now
    std::string expired_cert_pem;       // as above, but expired yesterday
    std::string wrong_host_cert_pem;    // valid, but for "other.invalid" only
    std::string self_signed_cert_pem;   // 127.0.0.1, signed by itself
    std::string client_key_pem;
    std::string client_cert_pem;        // subject CN "zezi test client"
    std::vector<std::byte> client_p12;  // certificate, key and CA, protected by the password
    std::string client_p12_password = "correct horse";
    std::vector<std::byte> client_p12_without_key;  // the certificate alone

    static const TestPki& get();
};

}  // namespace zezi_platform::http::testing
