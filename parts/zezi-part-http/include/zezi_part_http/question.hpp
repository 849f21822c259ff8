// Questions a transport may put to the client in the middle of an exchange, and
// the answers it gets back through `ExchangeHandle::answer_question`.
#pragma once

#include "zezi_part_http/auth.hpp"
#include "zezi_part_http/message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zezi_http {

// The transport performs an authentication itself and asks which credentials to present.
struct CredentialsQuestion {
    std::string host;
    std::optional<std::string> realm;
    AuthScheme scheme;
    std::uint32_t attempts = 0; // how often the transport has asked for this authentication
    std::uint16_t port = 0;
    bool proxy = false;
};

// The transport presents the server's certificates (DER, leaf first).
struct CertificateQuestion {
    std::string host;
    std::vector<Bytes> certificates;
    std::uint64_t detail = 0; // the transport's own datum, handed to the certificate hook untouched
    bool trusted = false;     // whether the transport's own verification accepted the chain
};

struct Question {
    std::variant<CredentialsQuestion, CertificateQuestion> form;
    std::uint64_t key = 0;
};

enum class QuestionAnswerKind : std::uint8_t { UseDefault = 0, Abort = 1, Accept = 2, Reject = 3, Login = 4 };

struct QuestionAnswer {
    QuestionAnswerKind kind = QuestionAnswerKind::UseDefault;
    std::string user;     // Login only
    std::string password; // Login only

    static QuestionAnswer use_default() { return {QuestionAnswerKind::UseDefault, {}, {}}; }
    static QuestionAnswer abort() { return {QuestionAnswerKind::Abort, {}, {}}; }
    static QuestionAnswer accept() { return {QuestionAnswerKind::Accept, {}, {}}; }
    static QuestionAnswer reject() { return {QuestionAnswerKind::Reject, {}, {}}; }
    static QuestionAnswer login(std::string user, std::string password) {
        return {QuestionAnswerKind::Login, std::move(user), std::move(password)};
    }
    friend bool operator==(QuestionAnswer const&, QuestionAnswer const&) = default;
};

} // namespace zezi_http
