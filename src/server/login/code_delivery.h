// Sends a second-factor code to the chat of the device's owner, who can pass it on or notice an unexpected login.
#pragma once

#include <string_view>

#include "server/login/two_factor.h"

namespace kelvoran::server {

/// Returns at once, and does nothing unless a bot is set up. A failure is only logged.
void send_2fa_code_to_telegram(const Totp& totp, std::string_view peer_ip);

}  // namespace kelvoran::server
