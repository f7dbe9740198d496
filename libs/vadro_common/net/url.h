// The URLs that name a proxy or a WebSocket server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace vadro_common {

struct Url {
    /// In lower case.
    std::string scheme{};
    /// User name and password as they were written: percent-escapes stay.
    std::string username{};
    std::optional<std::string> password{};
    /// Host and port as they were written.
    std::string authority{};
    /// In lower case, an IPv6 address in brackets. Empty for a URL such as "mailto:x", which has none.
    std::string host{};
    /// Nothing when the URL names none, or the one that its scheme implies.
    std::optional<std::uint16_t> port{};
    /// Path and query, beginning with "/".
    std::string resource = "/";

    /// Whether `text` begins with a scheme and its colon.
    static bool has_scheme(std::string_view text);

    /// Follows the WHATWG rules as far as they concern the fields above. No error repeats `text`, which may hold a
    /// password.
    static Result<Url> parse(std::string_view text);

    /// The URL's port, else the one that its scheme implies, else `fallback`.
    std::uint16_t port_or(std::uint16_t fallback) const;
};

/// A space or a control character would end the field or the line of a request that `text` is written into.
bool has_space_or_control(std::string_view text);

/// An IPv6 address without its brackets; any other host as it is.
std::string_view without_brackets(std::string_view host);

}  // namespace vadro_common
