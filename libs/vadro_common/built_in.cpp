#include "vadro_common/built_in.h"

namespace vadro_common::built_in {

constinit const std::string_view PUBLIC_DOMAIN = PAVRINEL_PUBLIC_DOMAIN;
constinit const std::string_view RENDEZVOUS_SERVER = PAVRINEL_RENDEZVOUS_SERVER;
constinit const std::string_view RENDEZVOUS_KEY = PAVRINEL_RENDEZVOUS_KEY;
constinit const std::string_view API_SERVER = PAVRINEL_API_SERVER;
constinit const std::string_view CUSTOM_CLIENT_KEY = PAVRINEL_CUSTOM_CLIENT_KEY;
constinit const std::string_view STUN_SERVERS = PAVRINEL_STUN_SERVERS;
constinit const std::string_view IPV6_ROUTE_PROBE = PAVRINEL_IPV6_ROUTE_PROBE;
constinit const std::string_view WILDCARD_DNS_DOMAIN = PAVRINEL_WILDCARD_DNS_DOMAIN;
constinit const std::string_view TELEGRAM_API = PAVRINEL_TELEGRAM_API;
constinit const std::string_view DOCS_HOME = PAVRINEL_DOCS_HOME;
constinit const std::string_view DOCS_X11_REQUIRED = PAVRINEL_DOCS_X11_REQUIRED;

}  // namespace vadro_common::built_in
