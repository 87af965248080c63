#pragma once

#include <cstddef>

namespace mirvo::opts {

/// True when every row's enumerator (the member `key`) is its own index, so that a table can be
/// read by its enumeration.
template <auto Key, class Rows>
constexpr bool indexed_by_key(const Rows& rows) {
    std::size_t i = 0;
    for (const auto& row : rows) {
        if (static_cast<std::size_t>(row.*Key) != i++)
            return false;
    }
    return true;
}

}  // namespace mirvo::opts
