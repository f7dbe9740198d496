// Option "ice-servers": the STUN and TURN servers, as URLs separated by commas.
#pragma once

#include <string_view>
#include <vector>

#include "rtc/config.h"

namespace vadro_common::webrtc {

/// Leaves out what can't be used. Unless the text names a STUN server, the built-in ones come first.
std::vector<rtc::IceServer> parse_ice_servers(std::string_view option);

}  // namespace vadro_common::webrtc
