// The hosts, keys and links that are compiled into the program. A deployment sets its own when it configures the
// build, as in -DPAVRINEL_RENDEZVOUS_SERVER=rs.example.com (see built_in.cmake). The product's own hosts lie under
// ".invalid" by default and never resolve; the public services of others (STUN, the bot API) are their real
// addresses. An empty key turns its feature off.
#pragma once

#include <string_view>

namespace vadro_common::built_in {

/// Names the configuration folder, together with the application name.
inline constexpr std::string_view ORG = "com.kelvoran";

/// The domain of the public service.
extern const std::string_view PUBLIC_DOMAIN;
/// The rendezvous server used when no other is configured: a host name without a port.
extern const std::string_view RENDEZVOUS_SERVER;
/// That server's Ed25519 public key, in base64.
extern const std::string_view RENDEZVOUS_KEY;
/// The base URL of the management server used when no other is configured.
extern const std::string_view API_SERVER;
/// The Ed25519 public key, in base64, that a custom-client file must be signed with.
extern const std::string_view CUSTOM_CLIENT_KEY;
/// Four "host:port" texts of public STUN servers that answer over IPv6, separated by commas.
extern const std::string_view STUN_SERVERS;
/// A global IPv6 address. Nothing is sent to it: the route towards it tells the local address.
extern const std::string_view IPV6_ROUTE_PROBE;
/// A domain under which the name "1.2.3.4.<domain>" resolves to 1.2.3.4.
extern const std::string_view WILDCARD_DNS_DOMAIN;
/// The base URL of the Telegram Bot API, which delivers second-factor codes; "bot-api-server" replaces it.
extern const std::string_view TELEGRAM_API;
extern const std::string_view DOCS_HOME;
extern const std::string_view DOCS_X11_REQUIRED;

}  // namespace vadro_common::built_in
