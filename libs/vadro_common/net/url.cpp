#include "vadro_common/net/url.h"

#include <algorithm>

#include "rt/text.h"

namespace vadro_common {
namespace {

constexpr std::string_view FORBIDDEN_IN_HOST = "#%/:<>?@[\\]^|";

std::optional<std::uint16_t> implied_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_character(char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/// Splits off what stands before the first of `separators`.
std::string_view cut_before(std::string_view& text, std::string_view separators) {
    const auto front = text.substr(0, text.find_first_of(separators));
    text.remove_prefix(front.size());
    return front;
}

Result<std::string> parse_host(std::string_view host) {
    if (host.empty()) return fail("empty host");
    if (host.starts_with('[')) {
        const auto ip = rt::parse_ip(without_brackets(host));
        if (!ip || !ip->is_v6()) return fail("invalid IPv6 address");
        return fmt::format("[{}]", ip->to_string());
    }
    if (has_space_or_control(host) || host.find_first_of(FORBIDDEN_IN_HOST) != std::string_view::npos) {
        return fail("invalid domain character");
    }
    return rt::to_lower(host);
}

Result<> read_authority(std::string_view authority, Url& url) {
    if (const auto pieces = rt::rsplit_once(authority, "@")) {
        auto user_info = pieces->first;
        url.username = cut_before(user_info, ":");
        if (user_info.size() > 1) url.password = user_info.substr(1);
        authority = pieces->second;
    }
    url.authority = authority;

    const auto colon = authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
    url.host = TRY(parse_host(authority.substr(0, colon)));
    const auto digits = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
    if (digits.empty()) return ok();
    const auto port = rt::parse<std::uint16_t>(digits);
    if (!port || digits.starts_with('+')) return fail("invalid port number");
    if (port != implied_port(url.scheme)) url.port = port;
    return ok();
}

}  // namespace

bool Url::has_scheme(std::string_view text) {
    const auto pieces = rt::split_once(rt::trim(text), ":");
    return pieces && !pieces->first.empty() && is_letter(pieces->first.front()) &&
           std::ranges::all_of(pieces->first, is_scheme_character);
}

Result<Url> Url::parse(std::string_view text) {
    if (!has_scheme(text)) return fail("relative URL without a base");
    auto [scheme, rest] = *rt::split_once(rt::trim(text), ":");
    Url url{.scheme = rt::to_lower(scheme)};

    // The schemes of the web always have a host, however many slashes lead to it.
    const bool is_web = implied_port(url.scheme).has_value();
    if (!is_web && !rest.starts_with("//")) return url;
    rest.remove_prefix(is_web ? std::min(rest.find_first_not_of("/\\"), rest.size()) : 2);

    const auto authority = cut_before(rest, is_web ? "/\\?#" : "/?#");
    if (is_web || !authority.empty()) TRY(read_authority(authority, url));
    const auto resource = cut_before(rest, "#");
    url.resource = resource.starts_with('/') ? std::string(resource) : fmt::format("/{}", resource);
    return url;
}

std::uint16_t Url::port_or(std::uint16_t fallback) const {
    return port.value_or(implied_port(scheme).value_or(fallback));
}

bool has_space_or_control(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

std::string_view without_brackets(std::string_view host) {
    return host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
}

}  // namespace vadro_common
