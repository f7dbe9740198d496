// Where the management server is.
#pragma once

#include <string>
#include <string_view>

namespace kelvoran::management {

/// The base address, without a trailing slash, given the options "api-server" and "custom-rendezvous-server": the
/// first of them, else plain HTTP two ports below the second, else the public service.
std::string get_api_server(std::string_view api_server, std::string_view custom_rendezvous_server);
/// The same for the options in force.
std::string get_api_server();

/// The base address, unless it is the public service's, which is told nothing of a host's connections, or a
/// placeholder under ".invalid", which names no server.
std::string get_private_api_server();

/// The endpoint for audit records of a kind: "conn", "file" or "alarm". Empty when none are to be sent.
std::string get_audit_server(std::string_view kind);

/// Whether the rendezvous server may perform a request to `url`: it is one for the management server, and neither
/// server is the public service.
bool is_tcp_proxy_api_target(std::string_view url);

/// `url` for the log: without the user name, password, path prefix or query in which a secret may have been put.
std::string loggable_url(std::string_view url);

}  // namespace kelvoran::management
