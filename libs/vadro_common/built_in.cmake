# The values behind built_in.h. Each is a cache variable: -DPAVRINEL_<NAME>=value.
function(pavrinel_built_in name default)
    set(variable PAVRINEL_${name})
    # A build folder keeps its cache, so a value that was only the default must follow a changed default. Caches from
    # before the defaults were noted down held the old ones, all under pavrinel.invalid.
    if(DEFINED CACHE{${variable}_DEFAULT})
        string(COMPARE EQUAL "${${variable}}" "$CACHE{${variable}_DEFAULT}" was_default)
    else()
        string(FIND "${${variable}}" "pavrinel.invalid" found)
        string(COMPARE NOTEQUAL "${found}" "-1" was_default)
    endif()
    if(DEFINED CACHE{${variable}} AND was_default)
        set(${variable} "${default}" CACHE STRING "See libs/vadro_common/built_in.h" FORCE)
    endif()
    set(${variable} "${default}" CACHE STRING "See libs/vadro_common/built_in.h")
    set(${variable}_DEFAULT "${default}" CACHE INTERNAL "")
    set_property(SOURCE built_in.cpp APPEND PROPERTY COMPILE_DEFINITIONS "${variable}=\"${${variable}}\"")
endfunction()

pavrinel_built_in(PUBLIC_DOMAIN "pavrinel.invalid")
pavrinel_built_in(RENDEZVOUS_SERVER "rs.pavrinel.invalid")
pavrinel_built_in(RENDEZVOUS_KEY "")
pavrinel_built_in(API_SERVER "https://api.pavrinel.invalid")
pavrinel_built_in(CUSTOM_CLIENT_KEY "")
# Public services that answer over IPv6 as well, for the IPv6 test and as WebRTC's STUN server.
pavrinel_built_in(STUN_SERVERS
    "stun.cloudflare.com:3478,stun.l.google.com:19302,stun1.l.google.com:3478,stun.nextcloud.com:443")
pavrinel_built_in(IPV6_ROUTE_PROBE "2001:db8::53")
pavrinel_built_in(WILDCARD_DNS_DOMAIN "ip.pavrinel.invalid")
pavrinel_built_in(TELEGRAM_API "https://api.telegram.org")
pavrinel_built_in(DOCS_HOME "https://docs.pavrinel.invalid/")
pavrinel_built_in(DOCS_X11_REQUIRED "https://docs.pavrinel.invalid/linux/x11-required")
set_property(SOURCE built_in.cpp PROPERTY SKIP_PRECOMPILE_HEADERS ON)
