/*
 * Turns a curl result into one of the service's error codes. The result alone picks the code,
 * except after a failed peer verification, where OpenSSL's verify result tells date, host, issuer
 * and revocation problems apart. A last step may replace the code when the server wanted a client
 * certificate and got none.
 */
#include "curl_errors.hpp"

#include <openssl/x509_vfy.h>

namespace zezi_platform::http {

namespace {

ErrorCode map_verify_failure(long verify_result) {
    switch (verify_result) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return ErrorCode::cert_date;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_OK:  // the chain was fine: curl's own host-name check failed
        return ErrorCode::cert_host;
    // In each of these cases the chain could not be followed to a trusted root, whether an issuer
    // is absent or a self-signed certificate is not among the roots.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return ErrorCode::cert_issuer;
    case X509_V_ERR_CERT_REVOKED:
        return ErrorCode::cert_revoked;
    default:
        return ErrorCode::tls_other;
    }
}

ErrorCode map_result(CURLcode result, long verify_result) {
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorCode::timeout;
    case CURLE_URL_MALFORMAT:
        return ErrorCode::bad_url;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ErrorCode::bad_scheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ErrorCode::name_not_resolved;
    case CURLE_COULDNT_CONNECT:
        return ErrorCode::cannot_connect;
    case CURLE_SSL_CONNECT_ERROR:
        return ErrorCode::tls_handshake;
    // map_curl_result tests for the code of this group, so moving a result in or out also changes
    // which failures can become client_cert_needed.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SEND_FAIL_REWIND:
        return ErrorCode::connection_lost;
    case CURLE_PEER_FAILED_VERIFICATION:
        return map_verify_failure(verify_result);
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CLIENTCERT:
        return ErrorCode::tls_other;
    case CURLE_WEIRD_SERVER_REPLY:
        return ErrorCode::bad_server_reply;
    default:
        // Keeps curl's number recoverable: result 27 becomes 14027. CURLE_OK has no case of its
        // own, so 0 comes out as 14000 and not as a success value.
        return static_cast<ErrorCode>(static_cast<std::uint32_t>(ErrorCode::curl_base) +
                                      static_cast<std::uint32_t>(result));
    }
}

}  // namespace

// Only a failed handshake or a lost connection is relabelled; a timeout or a rejected server
// certificate keeps its own code even when a client certificate was requested.
ErrorCode map_curl_result(CURLcode result, long verify_result, bool certificate_requested) {
    const ErrorCode code = map_result(result, verify_result);
    // The server asked for a certificate we could not give, and the connection
    // died: TLS 1.2 ends the handshake, TLS 1.3 ends the connection at the first
    // read or write after it.
    if (certificate_requested && (code == ErrorCode::tls_handshake || code == ErrorCode::connection_lost))
        return ErrorCode::client_cert_needed;
    return code;
}

}  // namespace zezi_platform::http
