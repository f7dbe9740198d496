#include "vadro_common/net/tls/server_name.h"

#include <re2/re2.h>

namespace vadro_common {

Result<> check_server_name(std::string_view name) {
    static constexpr std::size_t MAX_LENGTH = 253;
    static const auto& labels = *new RE2(R"((\w([\w-]{0,61}\w)?\.)*\w([\w-]{0,61}\w)?\.?)");
    if (rt::parse_ip(name) || (name.size() <= MAX_LENGTH && RE2::FullMatch(name, labels))) return ok();
    return fail("invalid dns name");
}

}  // namespace vadro_common
