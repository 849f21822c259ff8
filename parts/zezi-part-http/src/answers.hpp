// Small readings of the hooks' answer type used by the request loop.
#pragma once

#include "zezi_part_http/auth.hpp"

#include <optional>
#include <string>
#include <utility>

namespace zezi_http {

inline Credentials no_answer() { return Credentials::no_answer(); }
inline bool is_cancel(Credentials const& c) { return c.kind == Credentials::Kind::Cancel; }
inline bool is_stop(Credentials const& c) { return c.kind == Credentials::Kind::Stop; }
inline bool is_trust(Credentials const& c) { return c.kind == Credentials::Kind::Trust; }
inline bool is_distrust(Credentials const& c) { return c.kind == Credentials::Kind::Distrust; }

inline std::optional<std::pair<std::string, std::string>> user_password(Credentials const& c) {
    if (c.kind != Credentials::Kind::UserPassword)
        return std::nullopt;
    return std::pair{c.user, c.password};
}

// The first "realm" parameter of a challenge.
inline std::optional<std::string> challenge_realm(Challenge const& challenge) {
    if (auto realm = challenge.param("realm"))
        return std::string(*realm);
    return std::nullopt;
}

} // namespace zezi_http
