// Any bytes as a transfer record from the host: a record that decodes must encode
// back to exactly the same bytes, and a URI list must never crash the reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zezi_spec/transfer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    (void)zezi_spec::parse_file_uri_list(bytes);
    const auto items = zezi_spec::decode_transfer(bytes);
    if (!items) return 0;
    const auto encoded = zezi_spec::encode_transfer(*items);
    if (!encoded || !std::equal(encoded->begin(), encoded->end(), bytes.begin(), bytes.end())) std::abort();
    return 0;
}
