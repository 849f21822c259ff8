#pragma once
// curl results onto the service's error codes.

#include <platform_http/service.hpp>

#include <curl/curl.h>

namespace zezi_platform::http {

// `verify_result` is OpenSSL's verification result of the connection (X509_V_*);
// `certificate_requested` tells that the server asked for a client certificate and
// none was presented.
ErrorCode map_curl_result(CURLcode result, long verify_result, bool certificate_requested);

}  // namespace zezi_platform::http
