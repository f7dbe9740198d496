# The values behind built_in.h. Each is a cache variable: -DPAVRINEL_<NAME>=value.
function(pavrinel_built_in name default)
    set(PAVRINEL_${name} "${default}" CACHE STRING "See libs/vadro_common/built_in.h")
    set_property(SOURCE built_in.cpp APPEND PROPERTY COMPILE_DEFINITIONS "PAVRINEL_${name}=\"${PAVRINEL_${name}}\"")
endfunction()

pavrinel_built_in(PUBLIC_DOMAIN "pavrinel.invalid")
pavrinel_built_in(RENDEZVOUS_SERVER "rs.pavrinel.invalid")
pavrinel_built_in(RENDEZVOUS_KEY "")
pavrinel_built_in(API_SERVER "https://api.pavrinel.invalid")
pavrinel_built_in(CUSTOM_CLIENT_KEY "")
pavrinel_built_in(STUN_SERVERS
    "stun1.pavrinel.invalid:3478,stun2.pavrinel.invalid:19302,stun3.pavrinel.invalid:3478,stun4.pavrinel.invalid:443")
pavrinel_built_in(IPV6_ROUTE_PROBE "2001:db8::53")
pavrinel_built_in(WILDCARD_DNS_DOMAIN "ip.pavrinel.invalid")
pavrinel_built_in(TELEGRAM_API "https://telegram.pavrinel.invalid")
pavrinel_built_in(DOCS_HOME "https://docs.pavrinel.invalid/")
pavrinel_built_in(DOCS_X11_REQUIRED "https://docs.pavrinel.invalid/linux/x11-required")
set_property(SOURCE built_in.cpp PROPERTY SKIP_PRECOMPILE_HEADERS ON)
