// The resolutions between which a controller with a small screen switches the host's current display.
#pragma once

#include <optional>

#include "base/message.h"
#include "vadro_common/config/peer_config.h"

namespace kelvoran::client {

/// The size that the display had before any controller changed it. Nothing when `peer` names no valid display.
std::optional<vadro_common::config::Resolution> native_resolution(const vadro::PeerInfo& peer);

/// The widest mode of the same shape that is narrower than that and suits a small screen.
std::optional<vadro_common::config::Resolution> mobile_resolution(const vadro::PeerInfo& peer);

}  // namespace kelvoran::client
