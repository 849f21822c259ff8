// A small block-style YAML writer for the recordings: mappings, sequences and
// scalars, texts plain where that reads back as the same text, else quoted.
#include <string>

#include <fmt/format.h>

#include "dodi_vedavi_engine/recorder.hpp"
#include "zezi_base/utf8.hpp"

namespace dodi_vedavi_engine {

namespace {

using dodi_vedavi::Json;

bool is_indicator(char c)
{
    return std::string_view("-?:,[]{}#&*!|>'\"%@`.+~=<").find(c) != std::string_view::npos;
}

// Words that YAML readers take for null, flags or numbers when written plain.
bool is_special_word(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const std::string_view word : {"null", "true", "false", "yes", "no", "on", "off", "y", "n"})
        if (lower == word) return true;
    return false;
}

bool can_be_plain(std::string_view text)
{
    if (text.empty() || is_indicator(text.front()) || is_special_word(text)) return false;
    if (text.front() >= '0' && text.front() <= '9') return false;
    if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = zezi::utf8_decode_at(text, i);
        if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0xFEFF || c == 0x2028 || c == 0x2029 ||
            (c >= 0x80 && c < 0xA0))
            return false;
        i += length;
    }
    return true;
}

std::string double_quoted(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = zezi::utf8_decode_at(text, i);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
                out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
            else if (c == 0x85 || c == 0xFEFF || c == 0x2028 || c == 0x2029)
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            else
                out.append(text.substr(i, length));
        }
        i += length;
    }
    return out + "\"";
}

std::string scalar(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return dodi_vedavi::float_text(value.get<double>());
    default: {
        const std::string& text = value.get_ref<const std::string&>();
        return can_be_plain(text) ? text : double_quoted(text);
    }
    }
}

bool is_block(const Json& value) { return (value.is_object() || value.is_array()) && !value.empty(); }

void write_mapping(std::string& out, const Json& mapping, std::size_t column, bool first_inline);
void write_sequence(std::string& out, const Json& sequence, std::size_t column);

// After "key:" or "- ": the value on the same line, or below it.
void write_member_value(std::string& out, const Json& value, std::size_t column)
{
    if (value.is_object() && !value.empty()) {
        out += '\n';
        write_mapping(out, value, column + 2, false);
    } else if (value.is_array() && !value.empty()) {
        out += '\n';
        write_sequence(out, value, column);
    } else if (value.is_object()) {
        out += " {}\n";
    } else if (value.is_array()) {
        out += " []\n";
    } else {
        out += ' ' + scalar(value) + '\n';
    }
}

void write_mapping(std::string& out, const Json& mapping, std::size_t column, bool first_inline)
{
    bool first = true;
    for (const auto& [key, value] : mapping.items()) {
        if (!(first && first_inline)) out.append(column, ' ');
        first = false;
        out += (can_be_plain(key) ? key : double_quoted(key)) + ':';
        write_member_value(out, value, column);
    }
}

void write_sequence(std::string& out, const Json& sequence, std::size_t column)
{
    for (const Json& item : sequence) {
        out.append(column, ' ');
        out += '-';
        if (item.is_object() && !item.empty()) {
            out += ' ';
            write_mapping(out, item, column + 2, true);
        } else if (is_block(item)) {
            out += '\n';
            write_sequence(out, item, column + 2);
        } else {
            write_member_value(out, item, column);
        }
    }
}

}  // namespace

std::optional<std::string> yaml_text(const Json& document)
{
    if (!document.is_object()) return std::nullopt;
    if (document.empty()) return "{}\n";
    std::string out;
    write_mapping(out, document, 0, false);
    return out;
}

}  // namespace dodi_vedavi_engine
