#include "management/post.h"

#include "common/server_link.h"
#include "management/api_server.h"
#include "rt/blocking.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/net/url.h"
#include "vadro_common/rendezvous.h"

namespace kelvoran::management {
namespace {

namespace config = vadro_common::config;
using config::Config;
using vadro_common::LogThrottle;

constexpr auto TCP_PROXY_TIMEOUT = 12s;
/// An answer as long as the HTTP client takes, with room for the status and the headers around it.
constexpr std::size_t LARGEST_PROXY_ANSWER = LARGEST_ANSWER + SERVER_PACKET_LIMIT;

/// Many a rendezvous server has no management server beside it, so heartbeats may fail for as long as the host runs.
constinit LogThrottle heartbeat_warnings{24h};

Task<Result<HttpResponse>> post_over_http(const std::string& url, const std::string& body) {
    return rt::blocking_abandonable(
        [request = HttpRequest{.url = url, .body = body}] { return http_request(request); });
}

vadro::RendezvousMessage proxy_request(std::string path, std::string body) {
    vadro::RendezvousMessage message;
    auto& request = *message.mutable_http_proxy_request();
    request.set_method("POST");
    request.set_path(std::move(path));
    request.set_body(std::move(body));
    auto& header = *request.add_headers();
    header.set_name("Content-Type");
    header.set_value("application/json");
    return message;
}

Task<Result<HttpResponse>> ask_rendezvous_server(const std::string& url, const std::string& body) {
    const auto target = CO_TRY(vadro_common::Url::parse(url));
    auto link = CO_TRY(co_await dial_server(Config::get_rendezvous_server(), TCP_PROXY_TIMEOUT));
    link.set_max_packet_length(LARGEST_PROXY_ANSWER);
    // Otherwise anyone who can block HTTPS could read the records, and give orders, by skipping the key exchange.
    CO_TRY(co_await secure_tcp(link, get_key(), Secrecy::Required));
    CO_TRY(co_await link.send(proxy_request(target.resource, body)));

    const auto reply = co_await get_next_nonkeyexchange_msg(link);
    if (!reply || !reply->has_http_proxy_response()) co_return fail("the rendezvous server did not answer");
    const auto& response = reply->http_proxy_response();
    if (!response.error().empty()) co_return fail("rendezvous server: {:.128}", response.error());
    co_return HttpResponse{.status = response.status(), .body = response.body()};
}

Task<Result<HttpResponse>> post_over_tcp_proxy(const std::string& url, const std::string& body) {
    return rt::timeout(TCP_PROXY_TIMEOUT, ask_rendezvous_server(url, body));
}

Task<Result<HttpResponse>> fall_back(const std::string& url, const std::string& body, Result<HttpResponse> over_http) {
    const std::optional<std::uint64_t> occurrences = url.ends_with("/api/heartbeat") ? heartbeat_warnings.due() : 1;
    if (occurrences) {
        LOG_WARN("HTTP POST to {} failed or 5xx (result: {}), trying TCP proxy fallback{}", loggable_url(url),
                 over_http ? std::to_string(over_http->status) : over_http.error().message(),
                 LogThrottle::suffix(*occurrences));
    }
    auto proxied = co_await post_over_tcp_proxy(url, body);
    if (proxied) co_return proxied;
    if (occurrences) LOG_WARN("TCP proxy fallback also failed: {}", proxied.error());
    co_return over_http;
}

}  // namespace

Task<Result<HttpResponse>> post_request_with_status(std::string url, std::string body) {
    const bool may_use_proxy = !config::use_ws() && is_tcp_proxy_api_target(url);
    if (may_use_proxy && config::get_builtin_option(config::keys::USE_RAW_TCP_FOR_API) == "Y") {
        co_return co_await post_over_tcp_proxy(url, body);
    }
    auto outcome = co_await post_over_http(url, body);
    if (!may_use_proxy || (outcome && outcome->status < 500)) co_return outcome;
    co_return co_await fall_back(url, body, std::move(outcome));
}

}  // namespace kelvoran::management
