// Any bytes as label markdown: the linear-time parser must agree with the
// backtracking reading of the dialect (the tests' reference), and for UTF-8 text
// (labels always are) the runs must be valid for the plain text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "markdown_reference.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 512) return 0;  // the reference is not linear
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zezi_spec::parse_inline_markdown(text);
    if (zezi::is_valid_utf8(text) && zezi_spec::validate_runs(parsed.text, parsed.runs)) std::abort();
    const auto expected = zezi_spec::reference::parse(text);
    if (parsed.text != expected.text || parsed.runs != expected.runs) std::abort();
    return 0;
}
