// Questions a transport puts to the client: credentials for an authentication it
// performs itself, and server certificates to accept, decided by the client's
// pins or handed to a hook.

#include "zezi_part_http/pins.hpp"

#include "zezi_part_http/crypto.hpp"

#include "request_state.hpp"

#include <algorithm>

#include "ascii.hpp"

namespace zezi_http {

namespace {

// Positions are offsets into the whole buffer, not into the parent element, so end() of one
// element is the start of its next sibling.
struct DerElement {
    std::uint8_t tag = 0;
    std::size_t start = 0;  // of the tag byte
    std::size_t header = 0; // tag and length bytes
    std::size_t length = 0; // content bytes
    std::size_t content() const { return start + header; }
    std::size_t end() const { return start + header + length; }
};

// The element at `at`, which must end by `limit`.
std::optional<DerElement> der_element(std::span<std::uint8_t const> der, std::size_t at, std::size_t limit) {
    // Testing at > limit first keeps the unsigned subtraction from wrapping. The limit itself must
    // not exceed the buffer size.
    if (at > limit || limit - at < 2)
        return std::nullopt;
    DerElement e{der[at], at, 2, 0};
    std::uint8_t first = der[at + 1];
    // Below 0x80 the byte is the length itself. From 0x81 to 0x84 it tells how many length bytes
    // follow: 82 01 0A gives count 2, length 266 and a header of 4 bytes. The indefinite form 0x80
    // and longer counts are refused.
    if (first < 0x80) {
        e.length = first;
    } else if (first >= 0x81 && first <= 0x84) {
        std::size_t count = first - 0x80u;
        if (limit - at - 2 < count)
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i)
            e.length = (e.length << 8) | der[at + 2 + i];
        e.header = 2 + count;
    } else {
        return std::nullopt;
    }
    // Compared by subtraction, so a huge length cannot overflow a sum. Together with the limit
    // this keeps a child inside its parent.
    if (e.length > limit - at - e.header)
        return std::nullopt;
    return e;
}

void ask_certificate_hook(RequestState& state, Actions& actions, CertificateQuestion question, std::uint64_t key) {
    if (!state.client->certificate_hook) {
        answer_exchange(state, actions, key, QuestionAnswer::use_default());
        return;
    }
    // Two keys are in play: hook_key names the waiting hook, while the stored key names the
    // transport's question and is needed to answer it later.
    std::uint64_t hook_key = begin_hook(state, CertificateDecision{key});
    queue_certificate_hook(state, actions, hook_key, std::move(question));
}

// Without pins the hook decides. With pins, a chain that matches none is rejected without asking
// the hook, and a match is accepted at once only if the transport trusts the chain.
void on_certificate_question(RequestState& state, Actions& actions, CertificateQuestion question,
                             std::uint64_t key) {
    // Pin patterns are compared byte by byte, so the host is lowered first.
    std::string host = ascii_lowered(question.host);
    auto pins = pins_for_host(state.client->pins, host);
    if (pins.empty()) {
        ask_certificate_hook(state, actions, std::move(question), key);
        return;
    }
    auto digests = spki_digests(question.certificates);
    // One matching certificate anywhere in the presented list is enough. Pins of a kind other than
    // 1 never match, so a host that has only such pins is rejected.
    bool const pinned = std::ranges::any_of(pins, [&](auto const& pin) {
        return pin.first == 1 && std::ranges::find(digests, pin.second) != digests.end();
    });
    if (!pinned) {
        answer_exchange(state, actions, key, QuestionAnswer::reject());
        return;
    }
    // A pin alone never overrides the transport's verdict that the chain is untrusted.
    if (question.trusted)
        answer_exchange(state, actions, key, QuestionAnswer::accept());
    else
        ask_certificate_hook(state, actions, std::move(question), key);
}

void on_credentials_question(RequestState& state, Actions& actions, CredentialsQuestion const& question,
                             std::uint64_t key) {
    if (state.client->credentials_hook && question.attempts <= 2) {
        AuthContext context{state.request.url, ascii_lowered(question.host), question.realm, question.scheme,
                            question.attempts, question.port, question.proxy};
        std::uint64_t hook_key = begin_hook(state, CredentialsDecision{key, context});
        queue_credentials_hook(state, actions, hook_key, std::move(context));
        return;
    }
    // Makes try_authenticate skip a later 401 or 407, so the user is not asked again for a login
    // that was not given here.
    state.credentials_refused = true;
    answer_exchange(state, actions, key, QuestionAnswer::use_default());
}

} // namespace

bool pin_pattern_matches(std::string_view pattern, std::string_view host) {
    if (pattern == host)
        return true;
    if (!pattern.starts_with("*."))
        return false;
    // The dot stays in the suffix, so "*.example.com" matches "a.example.com" and
    // "a.b.example.com", but neither "example.com" nor "badexample.com". The size test demands at
    // least one character before the dot.
    std::string_view suffix = pattern.substr(1); // ".example.com"
    return host.size() > suffix.size() && host.ends_with(suffix);
}

// Several patterns can match one host, and their pins then count together. An empty result makes
// on_certificate_question treat the host as unpinned.
std::vector<std::pair<std::uint8_t, PinDigest>> pins_for_host(std::vector<CertificatePin> const& pins,
                                                              std::string_view host) {
    std::vector<std::pair<std::uint8_t, PinDigest>> out;
    for (CertificatePin const& pin : pins) {
        if (!pin_pattern_matches(pin.host_pattern, host))
            continue;
        if (!pin.kind)
            break;
        out.emplace_back(*pin.kind, pin.digest);
    }
    return out;
}

// Walks an X.509 certificate just far enough to reach the public key info and hashes that element.
// Any element that is malformed or leaves its parent ends the walk with no digest.
std::optional<PinDigest> spki_digest(std::span<std::uint8_t const> der) {
    auto certificate = der_element(der, 0, der.size());
    if (!certificate || certificate->tag != 0x30)
        return std::nullopt;
    auto tbs = der_element(der, certificate->content(), certificate->end());
    if (!tbs || tbs->tag != 0x30)
        return std::nullopt;
    std::size_t at = tbs->content();
    auto element = der_element(der, at, tbs->end());
    if (!element)
        return std::nullopt;
    // The version field is optional. When it is absent, the first element is already the serial
    // number, and at stays in front of it.
    if (element->tag == 0xA0)
        at = element->end();
    // serial number, signature algorithm, issuer, validity, subject
    for (int i = 0; i < 5; ++i) {
        element = der_element(der, at, tbs->end());
        if (!element)
            return std::nullopt;
        at = element->end();
    }
    element = der_element(der, at, tbs->end());
    if (!element || element->tag != 0x30)
        return std::nullopt;
    // The hash covers the tag and length bytes as well as the content, so a pin must be computed
    // over the whole encoded element.
    return sha256(der.subspan(element->start, element->header + element->length));
}

// Certificates that cannot be parsed are left out, so positions in the result need not match the
// input. If none can be parsed, a pinned host is rejected.
std::vector<PinDigest> spki_digests(std::vector<Bytes> const& certificates) {
    std::vector<PinDigest> out;
    for (Bytes const& der : certificates)
        if (auto digest = spki_digest(der))
            out.push_back(*digest);
    return out;
}

void answer_question_event(RequestState& state, Actions& actions, Question question) {
    // Only question.form is moved from in the second branch, so question.key can still be read
    // there.
    if (auto* credentials = std::get_if<CredentialsQuestion>(&question.form))
        on_credentials_question(state, actions, *credentials, question.key);
    else
        on_certificate_question(state, actions, std::get<CertificateQuestion>(std::move(question.form)),
                                question.key);
}

// Translates a hook's answer into the transport's terms. For credentials, a login is passed on,
// cancel aborts, and anything else counts as a refusal. Data of other decision types is ignored
// here, since decide_hook_answer deals with it.
void decide_question_answer(RequestState& state, Actions& actions, HookData const& data, Credentials const& answer) {
    if (auto const* decision = std::get_if<CredentialsDecision>(&data)) {
        if (auto login = user_password(answer)) {
            answer_exchange(state, actions, decision->question_key,
                            QuestionAnswer::login(login->first, login->second));
        } else if (is_cancel(answer)) {
            answer_exchange(state, actions, decision->question_key, QuestionAnswer::abort());
        } else {
            state.credentials_refused = true;
            answer_exchange(state, actions, decision->question_key, QuestionAnswer::use_default());
        }
    } else if (auto const* decision = std::get_if<CertificateDecision>(&data)) {
        // An answer that expresses neither trust, distrust nor cancel leaves the decision to the
        // transport.
        QuestionAnswer reply = QuestionAnswer::use_default();
        if (is_trust(answer))
            reply = QuestionAnswer::accept();
        else if (is_distrust(answer) || is_cancel(answer))
            reply = QuestionAnswer::reject();
        answer_exchange(state, actions, decision->question_key, std::move(reply));
    }
}

} // namespace zezi_http
