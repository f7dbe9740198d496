// One-off requests to other processes. Each uses a connection of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ipc/connection.h"

namespace kelvoran::ipc {

/// Sends a message and hangs up.
Task<Result<>> tell(std::string postfix, Data message);

/// One of the host's named values, such as "id" or "rendezvous_server"; nothing when it has none or does not answer.
Task<std::optional<std::string>> get_config(std::string name, Duration limit = TIMEOUT);

// These store the host's answer in this process's settings, and give the local value when there is no answer.

Task<OptionMap> get_options();
Task<std::int32_t> get_nat_type(Duration limit);
/// The proxy and the option "allow-websocket".
Task<std::pair<std::optional<Socks5Server>, std::string>> get_socks_ws();

/// Asks the host to measure its rendezvous servers again.
Task<Result<>> test_rendezvous_server();

/// Dials the privileged configuration service, which must run as root. When something else listens there the error is
/// `std::errc::operation_not_permitted`; any other means that the service is unavailable.
Task<Result<ConnectionTmpl>> connect_trusted_device_service(Duration limit);

Task<Result<>> send_url_scheme(std::string url);

/// Hands a URL to the running instance, or else to a new one. Blocks, so it is for plain threads.
void handle_url_scheme(std::string url);

}  // namespace kelvoran::ipc
