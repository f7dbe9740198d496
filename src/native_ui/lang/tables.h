// The translation tables: the files of resources/translations, compiled in by tables.cmake.
#pragma once

#include <span>
#include <string_view>

namespace kelvoran::lang {

struct TableSource {
    std::string_view code;
    /// One JSON object from key to text.
    std::string_view json;
};

std::span<const TableSource> table_sources();

/// The text for `key` in the table `code`; empty when either is unknown. A table is parsed when it is first used.
std::string_view look_up(std::string_view code, std::string_view key);

}  // namespace kelvoran::lang
