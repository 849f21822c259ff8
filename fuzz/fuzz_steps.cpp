// Any text through the automation step decoder: a failure must carry its position; a
// decoded step must encode, and its encoding must decode to the same step.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dodi_vedavi/step.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dodi_vedavi;
    JsonReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto step = decode_step(reader);
    if (!step) {
        if (step.error().description.find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    const std::string encoded = encode_step(*step).dump();
    JsonReader again(encoded);
    const auto second = decode_step(again);
    if (!second || !(*second == *step) || !again.finish() || encode_step(*second).dump() != encoded) std::abort();
    return 0;
}
