#pragma once
// Reference resolution after RFC 3986 section 5, for the addresses found in feeds.
// Kept to what the readers need: split, merge, remove dot segments, recompose.

#include <string>
#include <string_view>

namespace vozidero_feed::url {

// True when the text starts with a scheme ("http:", "urn:", ...).
bool is_absolute(std::string_view reference);

// `reference` resolved against `base`. Leading and trailing ASCII white space of the
// reference is ignored. When the base has no scheme, the reference comes back as it
// is (there is nothing to resolve against).
std::string resolve(std::string_view base, std::string_view reference);

}  // namespace vozidero_feed::url
