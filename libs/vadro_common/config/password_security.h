// How a controller may be admitted, the one-time password, and the sealing of secrets kept outside the records.
#pragma once

#include "vadro_common/config/sealer.h"

namespace vadro_common::password_security {

enum class ApproveMode {
    Both,      ///< A password or the local user's click admits a controller.
    Password,  ///< Only a password does.
    Click,     ///< Only the click does.
};

ApproveMode approve_mode();
bool permanent_enabled();
bool temporary_enabled();
/// Whether some password could admit a controller now.
bool has_valid_password();
/// Whether the connections panel may stay hidden.
bool hide_cm();

/// The one-time password. It is drawn on first use and never stored.
std::string temporary_password();
/// Draws a new one, with the length and alphabet that the options ask for now.
void update_temporary_password();

/// Seals and opens with this machine's identity, as in `sealer().decrypt_vec_or_original(stored)`.
config::Sealer sealer();

}  // namespace vadro_common::password_security
