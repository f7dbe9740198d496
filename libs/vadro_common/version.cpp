#include "vadro_common/version.h"

#include "rt/text.h"

namespace vadro_common {
namespace {

/// Unsigned, so that whatever a peer sends wraps instead of overflowing.
std::uint64_t number_or_zero(std::string_view piece) {
    return static_cast<std::uint64_t>(rt::parse<std::int64_t>(piece).value_or(0));
}

}  // namespace

std::int64_t get_version_number(std::string_view version) {
    const auto pieces = rt::split(version, '-');
    std::uint64_t number = 0;
    std::uint64_t last = 0;
    for (const std::string_view component : rt::split(pieces.front(), '.')) {
        last = number_or_zero(component);
        number = number * 1000 + last;
    }
    // The last component weighs tenfold, which leaves the lowest digit to the number after the dash.
    number += 9 * last;
    if (pieces.size() > 1) number += number_or_zero(pieces[1]);
    return static_cast<std::int64_t>(number);
}

}  // namespace vadro_common
