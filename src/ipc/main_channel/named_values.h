// The host's values that `Data::Config` reads and writes by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/data.h"
#include "ipc/main_channel/host_hooks.h"

namespace kelvoran::ipc {

/// Nothing for an unknown name, and for a value that the host does not have now.
std::optional<std::string> read_named_value(std::string_view name, const HostHooks& hooks);

/// Gives the reply, where the write has one. An unknown name is ignored. Blocks on the settings files.
std::optional<Data> write_named_value(const std::string& name, const std::string& value, const HostHooks& hooks);

}  // namespace kelvoran::ipc
