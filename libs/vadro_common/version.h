// Version texts as numbers, for deciding what a peer understands.
#pragma once

#include <cstdint>
#include <string_view>

namespace vadro_common {

/// What this program tells its peers that it is. They choose their key tables by the platform, and the key codes on the
/// wire are that platform's wherever the program runs.
inline constexpr char VERSION[] = "1.5.1";
inline constexpr char PLATFORM[] = "Mac OS";

/// "1.3.9" is 1003090 and "1.3.9-2" is 1003092. The text comes from peers and may be anything: a piece that is no
/// number counts as 0, and the arithmetic wraps.
std::int64_t get_version_number(std::string_view version);

}  // namespace vadro_common
