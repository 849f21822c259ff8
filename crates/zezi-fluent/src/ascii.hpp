#pragma once
// ASCII character classes of the Fluent syntax and of language tags.

namespace zezi_fluent {

inline bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace zezi_fluent
