// Asking an HTTP proxy for a tunnel.
#pragma once

#include "vadro_common/net/proxy/proxy.h"

namespace vadro_common {

/// Once it has succeeded, `pipe` leads to `target`.
Task<Result<>> http_connect(BytePipe& pipe, TargetAddr target, std::optional<ProxyAuth> auth);

}  // namespace vadro_common
