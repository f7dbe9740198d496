// Unix stream sockets by path, of any length. They never block and are closed on exec.
#pragma once

#include <string>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace kelvoran::ipc {

/// Fails with `std::errc::resource_unavailable_try_again` while the listener's backlog is full.
Result<rt::Fd> dial_socket(const std::string& path);

Result<rt::Fd> listen_on_socket(const std::string& path);

}  // namespace kelvoran::ipc
