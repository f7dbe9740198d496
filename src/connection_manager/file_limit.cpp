#include "connection_manager/file_limit.h"

#include <limits>

#include "rt/text.h"
#include "vadro_common/config/config.h"

namespace kelvoran::cm {
namespace {

namespace config = vadro_common::config;

constexpr std::uint64_t DEFAULT_MAX_FILES = 10'000;

}  // namespace

std::uint64_t parse_max_files(std::string_view option) {
    const auto limit = rt::parse<std::uint64_t>(rt::trim(option));
    return limit == 0 ? DEFAULT_MAX_FILES : limit.value_or(std::numeric_limits<std::uint64_t>::max());
}

std::uint64_t get_max_validated_files() {
    static const auto limit = parse_max_files(config::get_builtin_option(config::keys::FILE_TRANSFER_MAX_FILES));
    return limit;
}

Result<> check_file_count_limit(std::uint64_t count) {
    if (count <= get_max_validated_files()) return ok();
    const auto refusal = fail(
        "file transfer rejected: too many files ({} files exceeds limit of {}). Adjust '{}' option to increase limit.",
        count, get_max_validated_files(), config::keys::FILE_TRANSFER_MAX_FILES);
    LOG_WARN("{}", refusal.error());
    return refusal;
}

}  // namespace kelvoran::cm
