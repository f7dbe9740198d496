// Tells a peer what became of privacy mode.
#pragma once

#include <string>

#include "base/message.h"

namespace kelvoran::desktop {

vadro::Message make_privacy_mode_msg(vadro::BackNotification::PrivacyModeState state, std::string impl_key,
                                     std::string details = {});

}  // namespace kelvoran::desktop
