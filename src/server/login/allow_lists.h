// The lists, separated by commas, with which the user names the only addresses and ids that may connect.
// A list without any entry allows everyone.
#pragma once

#include <string_view>
#include <vector>

#include "rt/prelude.h"

namespace kelvoran::server {

/// Trimmed, and without the empty ones.
std::vector<std::string_view> allow_list_entries(std::string_view list);

/// An entry is an address or a network, as in "10.0.0.0/8", "10.0.0.0/255.0.0.0", "10" or "fe80::/10"; "0.0.0.0" stands
/// for everyone. An entry that can't be read allows nobody.
bool is_ip_allowed(std::string_view list, const IpAddr& peer);

/// An entry is a pattern for `wildcard_match`. An id such as "123@server" also counts without its server.
bool is_id_allowed(std::string_view list, std::string_view peer_id);

/// "*" stands for any run of characters and "?" for one. Case and surrounding white space don't count.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace kelvoran::server
