#pragma once
// Propagation of `std::expected` errors. `TRY(expr)` evaluates to the value of a
// successful `expr` and returns its error from the enclosing function otherwise;
// `CO_TRY` does the same with `co_return` inside coroutines.

#include <expected>
#include <utility>

#define ZEZI_TRY_CONCAT_(a, b) a##b
#define ZEZI_TRY_CONCAT(a, b) ZEZI_TRY_CONCAT_(a, b)

#define TRY(expr)                                                                        \
    ({                                                                                   \
        auto&& ZEZI_TRY_CONCAT(_try_, __LINE__) = (expr);                                \
        if (!ZEZI_TRY_CONCAT(_try_, __LINE__))                                           \
            return std::unexpected(std::move(ZEZI_TRY_CONCAT(_try_, __LINE__)).error()); \
        std::move(ZEZI_TRY_CONCAT(_try_, __LINE__)).value();                             \
    })

#define CO_TRY(expr)                                                                        \
    ({                                                                                      \
        auto&& ZEZI_TRY_CONCAT(_try_, __LINE__) = (expr);                                   \
        if (!ZEZI_TRY_CONCAT(_try_, __LINE__))                                              \
            co_return std::unexpected(std::move(ZEZI_TRY_CONCAT(_try_, __LINE__)).error()); \
        std::move(ZEZI_TRY_CONCAT(_try_, __LINE__)).value();                                \
    })
