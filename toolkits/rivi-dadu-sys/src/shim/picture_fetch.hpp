#pragma once
// Reading a picture's bytes for an image element, off the UI thread: from a file,
// or from an http or https address through the HTTP service. Display-free; each
// call blocks its (worker) thread until the bytes are in or the read has failed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivi_dadu_sys {

// Pictures larger than this are not shown, from a file or from an address.
inline constexpr std::size_t kPictureMaxBytes = std::size_t{32} << 20;

// Whether a location is an address rather than a file path: it starts with
// "http://" or "https://" (case-sensitive).
bool is_picture_address(std::string_view location);

struct PictureAddress {
    bool tls = false;
    std::string host;
    std::uint16_t port = 0;
    std::string target;  // "/path?query"; the fragment is left out
};

// The parts of an http or https address; none for another scheme, an empty host or
// a port that is not a number from 1 to 65535. User information is dropped.
std::optional<PictureAddress> parse_picture_address(std::string_view location);

// The file's bytes, or none when it cannot be read, is empty or holds more than
// `limit` bytes.
std::optional<std::vector<std::uint8_t>> read_picture_file(const std::string& path,
                                                           std::size_t limit = kPictureMaxBytes);

// The body of a GET of the address when the server answers 200 with at most
// `limit` bytes; none on any other answer or failure. No redirect is followed.
std::optional<std::vector<std::uint8_t>> fetch_picture(std::string_view address,
                                                       std::size_t limit = kPictureMaxBytes);

}  // namespace rivi_dadu_sys
