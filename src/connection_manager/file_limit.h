// How many files one listing or one download may hold.
#pragma once

#include <cstdint>

#include "rt/prelude.h"

namespace kelvoran::cm {

/// What a value of the option "file-transfer-max-files" means: 0 is the default, and anything but a number no limit.
std::uint64_t parse_max_files(std::string_view option);

/// Read once for the life of the process.
std::uint64_t get_max_validated_files();

Result<> check_file_count_limit(std::uint64_t count);

}  // namespace kelvoran::cm
