#include "vadro_common/net/websocket/connect.h"

#include <openssl/sha.h>

#include <algorithm>

#include "vadro_common/config/config.h"
#include "vadro_common/net/http_head.h"
#include "vadro_common/net/proxy/proxy.h"
#include "vadro_common/net/tls/tls_pipe.h"
#include "vadro_common/net/url.h"
#include "vadro_common/net/websocket/ws_framed_stream.h"

namespace vadro_common {
namespace {

constexpr std::string_view ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t KEY_SIZE = 16;
constexpr std::size_t MAX_REPLY_LENGTH = 64 << 10;
constexpr std::size_t MAX_REPLY_FIELDS = 124;

/// Marks the error for a redirection, which is how a web server without the WebSocket route usually answers.
constexpr std::errc REDIRECTED = std::errc::protocol_not_supported;

Result<Url> parse_websocket_url(std::string_view text) {
    if (has_space_or_control(text)) return fail("Invalid WebSocket URL: invalid character");
    auto url = Url::parse(text);
    if (!url) return fail(url.error().context("Invalid WebSocket URL"));
    if (url->scheme != "ws" && url->scheme != "wss") return fail("Invalid WebSocket URL scheme");
    return url;
}

std::string upgrade_request(const Url& url, std::string_view key) {
    return fmt::format(
        "GET {} HTTP/1.1\r\n"
        "Host: {}\r\n"
        "Connection: Upgrade\r\n"
        "Upgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: {}\r\n"
        "\r\n",
        url.resource, url.authority, key);
}

std::string accept_for(std::string_view key) {
    const auto text = fmt::format("{}{}", key, ACCEPT_GUID);
    crypto::ByteArray<SHA_DIGEST_LENGTH> digest{};
    SHA1(rt::u8(text.data()), text.size(), digest.data());
    return crypto::base64_encode(crypto::view(digest));
}

bool lists_token(std::string_view list, std::string_view token) {
    return std::ranges::any_of(rt::split(list, ','),
                               [&](std::string_view entry) { return rt::equals_ignore_case(rt::trim(entry), token); });
}

Result<> check_upgrade_reply(std::string_view reply, std::string_view key) {
    if (!reply.ends_with(END_OF_HEAD)) return fail("Handshake not finished");
    const auto head = TRY(HttpHead::parse(reply, MAX_REPLY_FIELDS));
    if (const int status = head.status.value_or(0); status != 101) {
        const auto code = status / 100 == 3 ? std::make_error_code(REDIRECTED) : std::error_code();
        return fail(Error(fmt::format("HTTP error: {} {}", status, rt::to_utf8_lossy(head.reason)), code));
    }
    if (!lists_token(head.field("Upgrade"), "websocket") || !lists_token(head.field("Connection"), "Upgrade")) {
        return fail("The reply is no upgrade to WebSocket");
    }
    if (head.field("Sec-WebSocket-Accept") != accept_for(key)) return fail("Key mismatch in Sec-WebSocket-Accept");
    if (!head.field("Sec-WebSocket-Extensions").empty() || !head.field("Sec-WebSocket-Protocol").empty()) {
        return fail("The server chose an extension or a subprotocol that was not offered");
    }
    return ok();
}

/// One attempt: TCP unless there is a `tunnel` already, then TLS if the URL asks for it, then the upgrade.
Task<Result<Stream>> open(const Url& url, std::optional<Connected> tunnel, TlsChoice tls) {
    if (!tunnel) tunnel = CO_TRY(co_await connect_any(target_of(url.host, url.port_or(0))));
    auto pipe = std::move(tunnel->pipe);
    if (url.scheme == "wss") {
        TlsTarget server{.server_name = std::string(without_brackets(url.host)), .choice = tls};
        pipe = CO_TRY(co_await tls_connect(std::move(pipe), std::move(server)));
    }
    const auto key = crypto::base64_encode(crypto::random_bytes(KEY_SIZE));
    const auto request = upgrade_request(url, key);
    CO_TRY(co_await write_all(*pipe, request));
    const auto reply = CO_TRY(co_await read_http_head(*pipe, MAX_REPLY_LENGTH));
    CO_TRY(check_upgrade_reply(reply, key));
    co_return Stream(std::make_unique<WsFramedStream>(std::move(pipe)), tunnel->local_addr);
}

Task<Result<Connected>> open_tunnel(const config::Socks5Server& setting, const Url& url, Duration limit) {
    auto scheme = CO_TRY(ProxyScheme::from_setting(setting));
    const Proxy proxy(std::move(scheme), limit);
    co_return co_await proxy.connect(fmt::format("{}:{}", url.host, url.port_or(0)), std::nullopt);
}

std::string_view label_of(TlsType type) {
    return type == TlsType::PlatformTls ? "platform TLS" : "portable TLS";
}

rt::Failure give_up(std::string_view url, TlsType type, const Error& error) {
    LOG_ERROR("WebSocket connection failed with tls_type {}: {}, {}", to_string(type), url, error);
    if (!error.is(REDIRECTED)) return fail(error.context("WebSocket error"));
    return fail("WebSocket connection failed ({}). The server may not support WebSocket.", error);
}

}  // namespace

Task<Result<Stream>> connect_websocket(std::string url, Duration limit) {
    const auto parsed = CO_TRY(parse_websocket_url(url));
    const auto shown = fmt::format("{}://{}{}", parsed.scheme, parsed.authority, parsed.resource);
    const auto proxy = config::Config::get_socks();
    TlsAttempts attempts(shown);
    while (true) {
        const auto deadline = Clock::now() + limit;
        std::optional<Connected> tunnel;
        if (proxy) tunnel = CO_TRY(co_await rt::timeout_at(deadline, open_tunnel(*proxy, parsed, limit)));

        const auto tried = attempts.current();
        auto stream = co_await rt::timeout_at(deadline, open(parsed, std::move(tunnel), tried));
        if (stream) {
            attempts.remember();
            stream->set_send_timeout(limit);
        }
        if (stream || stream.error().is_elapsed()) co_return stream;
        if (!attempts.advance()) co_return give_up(shown, tried.type, stream.error());

        const auto next = attempts.current().type;
        LOG_WARN("WebSocket connection with {} failed, try {}: {}, {}", label_of(tried.type),
                 next == tried.type ? "accept invalid certs" : label_of(next), shown, stream.error());
    }
}

}  // namespace vadro_common
