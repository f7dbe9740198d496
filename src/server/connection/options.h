// Applies the options with which a controller tunes its session.
#pragma once

#include "server/connection/session.h"

namespace kelvoran::server {

/// `options` must already be cut down to the session's scope. What it doesn't set keeps its value.
Task<> update_options(Session& session, const vadro::OptionMessage& options);

}  // namespace kelvoran::server
