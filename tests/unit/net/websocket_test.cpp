// WebSocket and TLS against Python's websockets, and the rules that lead to them.
#include "outside.h"
#include "vadro_common/net/tls/tls_cache.h"

namespace vadro_common {
namespace {

using config::Socks5Server;

class WebSocket : public Outside {
protected:
    static Result<Stream> dial(const std::string& url) { return block_on(connect_tcp(url, PATIENCE)); }

    std::string start_secure_server(const Certificate& certificate) {
        return start_server({"websocket", certificate.cert, certificate.key});
    }
};

TEST_F(WebSocket, CarriesPlainAndSealedPacketsUpToItsLimit) {
    auto stream = must(dial("ws://127.0.0.1:" + start_server({"websocket"})));
    expect_echo(stream);
    must(stream.set_negotiated_key(crypto::random<crypto::Key>(), Role::Initiator, {}));
    expect_echo(stream);

    stream.set_max_packet_length(1000);
    must(block_on(stream.send_raw(Bytes(1000, 'x'))));
    expect_too_long(stream, "WebSocket protocol error: Frame too long: 1016 > 1000");
}

TEST_F(WebSocket, HandlesTextPingsFragmentsAndClose) {
    const auto host = "LocalHost:" + start_server({"websocket"});
    auto stream = must(dial("ws://user:pw@" + host + "/tour?x=1"));
    EXPECT_EQ(next_of(stream),
              "/tour?x=1 " + host + " Host,Connection,Upgrade,Sec-WebSocket-Version,Sec-WebSocket-Key");
    EXPECT_EQ(next_of(stream), "in three pieces");
    must(stream.set_negotiated_key({}, Role::Initiator, {}));
    EXPECT_EQ(next_of(stream), "(WebSocket text frame received after encryption was enabled)");
    EXPECT_EQ(next_of(stream), "(end)");
    EXPECT_FALSE(block_on(stream.send_raw("too late")));

    auto limited = must(dial("ws://" + host + "/tour"));
    next_of(limited);
    limited.set_max_packet_length(10);
    expect_too_long(limited, "WebSocket protocol error: Message too long: 15 > 10");
}

TEST_F(WebSocket, ExplainsWhyItCannotConnect) {
    const auto server = "ws://127.0.0.1:" + start_server({"websocket"});
    const std::pair<std::string, std::string> cases[] = {
        {server + "/moved",
         "WebSocket connection failed (HTTP error: 302 Found). The server may not support WebSocket."},
        {server + "/missing", "WebSocket error: HTTP error: 404 Not Found"},
        {server + "/x\r\nCookie: y", "Invalid WebSocket URL: invalid character"},
        {"ws://:80", "Invalid WebSocket URL: empty host"},
        {"ws://127.0.0.1:1", "WebSocket error: Connection refused (os error 111)"},
    };
    for (const auto& [url, error] : cases) EXPECT_EQ(error_of(dial(url)), error);

    const auto silent = loopback_listener();
    for (const std::string scheme : {"ws://", "wss://"}) {
        EXPECT_EQ(error_of(block_on(connect_tcp(scheme + silent.local_addr().to_string(), MOMENT))),
                  "deadline has elapsed");
    }
}

TEST_F(WebSocket, ATrustedCertificateHoldsForItsOwnNameAlone) {
    const auto certificate = certificate_for("localhost");
    const auto port = start_secure_server(certificate);
    trust(certificate);
    auto stream = must(dial("wss://localhost:" + port));
    expect_echo(stream);
    EXPECT_THAT(error_of(dial("wss://127.0.0.1:" + port)), HasSubstr("IP address mismatch"));
}

TEST_F(WebSocket, ABadCertificateIsRefusedUnlessTheUserAllowsIt) {
    const auto certificate = certificate_for("elsewhere.invalid");
    const auto url = "wss://localhost:" + start_secure_server(certificate);
    trust(certificate);
    const auto refusal = "WebSocket error: certificate verify failed: hostname mismatch";
    EXPECT_EQ(error_of(dial(url)), refusal);
    EXPECT_EQ(get_cached_tls_type(url), std::nullopt);

    Config::set_option(keys::ALLOW_INSECURE_TLS_FALLBACK, "Y");
    must(dial(url));
    EXPECT_EQ(get_cached_tls_accept_invalid_cert(url), true);

    Config::set_option(keys::ALLOW_INSECURE_TLS_FALLBACK, "");
    EXPECT_EQ(error_of(dial(url)), refusal) << "what the cache remembers is no consent";
}

TEST_F(WebSocket, PassesThroughEveryKindOfProxy) {
    const auto certificate = certificate_for("localhost");
    const auto url = "wss://localhost:" + start_secure_server(certificate);
    const auto http = start_tinyproxy();
    const auto https_port =
        start_server({"tls-front", certificate.cert, certificate.key, http.ip.to_string(), std::to_string(http.port)});
    trust(certificate);
    for (const auto& proxy :
         {"http://" + http.to_string(), "https://localhost:" + https_port, start_dante().to_string()}) {
        SCOPED_TRACE(proxy);
        Config::set_socks(Socks5Server{proxy, "user", "secret"});
        auto stream = must(dial(url));
        expect_echo(stream);
        // The later rounds use the other TLS client.
        upsert_tls_cache(url, TlsType::PlatformTls, false);
    }
    Config::set_socks(Socks5Server{.proxy = "http://" + http.to_string()});
    EXPECT_EQ(error_of(dial(url)), "The HTTP code is not equal 200: 407");
}

TEST_F(WebSocket, TargetsBecomeUrlsByPortAndKindOfHost) {
    EXPECT_EQ(check_ws("rs.example:21116"), "rs.example:21116");
    Config::set_option(keys::ALLOW_WEBSOCKET, "Y");
    const std::pair<std::string, std::string> cases[] = {
        {"rs.example:21116", "ws://rs.example/ws/id"},
        {"rs.example:21115", "ws://rs.example/ws/id"},
        {"cafe:443", "ws://cafe/ws/relay"},
        {"1.2.3.4:21115", "ws://1.2.3.4:21118"},
        {"[fe80::1]:21117", "ws://[fe80::1]:21119"},
    };
    for (const auto& [target, url] : cases) EXPECT_EQ(check_ws(target), url);
    for (const auto* target : {"", "host", "host:0", "fe80::1", "wss://host:1"}) EXPECT_EQ(check_ws(target), target);

    Config::set_option(keys::CUSTOM_RENDEZVOUS_SERVER, "RS.example:30000");
    Config::set_option(keys::API_SERVER, "https://api.example");
    Config::set_option(keys::WEBSOCKET_PORT, "8443");
    EXPECT_EQ(check_ws("rs.example:29999"), "wss://rs.example:8443/ws/id");
    EXPECT_EQ(check_ws("other.example:21116"), "wss://other.example/ws/relay");
    EXPECT_EQ(check_ws("1.2.3.4:30000"), "ws://1.2.3.4:30002");
    Config::set_option(keys::WEBSOCKET_PORT, "70000");
    EXPECT_EQ(check_ws("rs.example:30000"), "wss://rs.example/ws/id");
}

using TlsCache = Outside;

TEST_F(TlsCache, IsKeyedByHostAndPortAsWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://user:pw@Host:8443/path?q=1", "Host:8443"},
        {"wss://host?q", "host"},
        {"10.0.0.1:5000", "10.0.0.1:5000"},
        {"https://a@b@host:1/p", "host:1"},
        {"https://host/p@q", "host"},
    };
    for (const auto& [url, key] : cases) EXPECT_EQ(get_domain_and_port_from_url(url), key);
}

TEST_F(TlsCache, DecidesWhichAttemptsAreMade) {
    const auto chain = [](const std::string& url) {
        std::string tried;
        TlsAttempts attempts(url);
        do {
            const auto choice = attempts.current();
            tried += fmt::format("{}{} ", to_string(choice.type), choice.accept_invalid_cert ? "!" : "");
        } while (attempts.advance());
        return tried;
    };
    EXPECT_EQ(chain("wss://host"), "PortableTls PlatformTls ");
    Config::set_option(keys::ALLOW_INSECURE_TLS_FALLBACK, "Y");
    upsert_tls_cache("https://host/x", TlsType::PortableTls, true);
    upsert_tls_cache("http://host", TlsType::PlatformTls, false);
    EXPECT_EQ(chain("wss://host"), "PortableTls! ");
    EXPECT_EQ(chain("ws://host"), "Plain ");
    reset_tls_cache();
    EXPECT_EQ(chain("wss://host"), "PortableTls PortableTls! PlatformTls PlatformTls! ");
}

}  // namespace
}  // namespace vadro_common
