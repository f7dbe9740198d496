// The last screenshot that a host has sent, kept for as long as the process lives.
#pragma once

#include <optional>

#include "rt/prelude.h"

namespace kelvoran::client::screenshot {

/// Replaces the one before.
void set_screenshot(Bytes png);

std::optional<Bytes> last_screenshot();

}  // namespace kelvoran::client::screenshot
