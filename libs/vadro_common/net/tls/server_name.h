// The names that a server's certificate can be checked against.
#pragma once

#include "rt/prelude.h"

namespace vadro_common {

/// Fails with "invalid dns name" unless `name` is a DNS name, or an IP address without brackets.
Result<> check_server_name(std::string_view name);

}  // namespace vadro_common
