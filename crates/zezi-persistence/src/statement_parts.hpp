#pragma once
// Parts of the statements the query compiler and the flush write: the placeholder
// list of an IN (...) or VALUES (...), and the comparison of bound values.

#include <cstddef>
#include <span>
#include <string>

#include "zezi_persistence/values.hpp"

namespace zezi_persistence::detail {

// "?, ?, ?" for n values.
inline std::string placeholders(std::size_t n)
{
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

// Whether both lists hold the same values, compared strictly (`value_eq_strict`).
inline bool values_equal(std::span<const SqlValue> a, std::span<const SqlValue> b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!value_eq_strict(a[i], b[i])) return false;
    return true;
}

}  // namespace zezi_persistence::detail
