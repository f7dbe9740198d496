// Who this controller is and how it wants its session, as the login request tells the host.
#pragma once

#include <string>
#include <string_view>

#include "client/login/login_config.h"

namespace kelvoran::client {

/// The peer option that, when "Y", has the request carry this machine's hardware id.
inline constexpr char TRUST_THIS_DEVICE[] = "trust-this-device";

/// An empty `proof` offers no password.
vadro::Message create_login_msg(const LoginConfigHandler& login, Bytes proof);

/// The words of `name` with capital initials and single spaces between them.
std::string capitalize_words(std::string_view name);

}  // namespace kelvoran::client
