// Dialling through real proxies, and through scripted ones for what real ones never say.
#include "vadro_common/net/proxy/proxy.h"

#include "outside.h"
#include "rt/job.h"
#include "rt/text.h"
#include "vadro_common/net/proxy/socks5.h"
#include "vadro_common/net/tls/tls_cache.h"

namespace vadro_common {
namespace {

using config::Socks5Server;
using Kind = ProxyScheme::Kind;

TEST(ProxyScheme, ReadsUrls) {
    const std::pair<std::string, ProxyScheme> cases[] = {
        {"10.0.0.1:5", {Kind::Socks5, "10.0.0.1", 5}},
        {"[::1]:5", {Kind::Socks5, "[::1]", 5}},
        {"socks5://u:p%40x@proxy", {Kind::Socks5, "proxy", 1080, ProxyAuth{"u", "p%40x"}}},
        {"HTTP://u@Proxy:3128/path@x", {Kind::Http, "proxy", 3128}},
        {"http://proxy", {Kind::Http, "proxy", 80}},
        {"https://proxy", {Kind::Https, "proxy", 443}},
    };
    for (const auto& [text, scheme] : cases) EXPECT_EQ(must(ProxyScheme::parse(text)), scheme) << text;

    const std::pair<std::string, std::string> refused[] = {
        {"localhost:1080", "The url is error: localhost:1080"},
        {"user:se@cret@proxy:1080", "The url is error: ***@proxy:1080"},
        {"socks4://10.0.0.1", "The url is error: socks4"},
        {"http://proxy:70000", "The url parse error: invalid port number"},
        {"http://", "The url parse error: empty host"},
        {"http://[::1", "The url parse error: invalid IPv6 address"},
    };
    for (const auto& [text, error] : refused) EXPECT_EQ(error_of(ProxyScheme::parse(text)), error);
}

TEST(ProxyScheme, TakesTheSettingsLoginOnlyWhenItIsComplete) {
    EXPECT_EQ(must(ProxyScheme::from_setting({"http://u:p@proxy", "a", "b"})).auth, (ProxyAuth{"a", "b"}));
    EXPECT_EQ(must(ProxyScheme::from_setting({"http://u:p@proxy", "a", ""})).auth, (ProxyAuth{"u", "p"}));
}

TEST(Socks5Datagram, RoundTripsAndDropsWhatIsMalformed) {
    for (const auto* text : {"1.2.3.4:5", "[fe80::1]:5", "host:5"}) {
        const auto datagram = must(socks5::wrap_datagram("", must(parse_target(text))));
        EXPECT_EQ(to_string(socks5::unwrap_datagram(datagram + "x").value().from), text);
        for (std::size_t cut = 0; cut < datagram.size(); ++cut) {
            EXPECT_FALSE(socks5::unwrap_datagram(datagram.substr(0, cut)));
        }
    }
}

class Proxies : public Outside {
protected:
    Result<Stream> dial() {
        return block_on(connect_tcp(fmt::format("localhost:{}", target.local_addr().port), PATIENCE));
    }

    void expect_tunnel() {
        auto near = must(dial());
        auto far = must(block_on(target.accept())).stream;
        const auto packet = crypto::random_bytes(3 << 20);
        rt::Job<Result<>> sending(near.send_raw(packet));
        EXPECT_TRUE(next_of(far) == packet);
        must(block_on(rt::next(sending)));
        must(block_on(far.send_raw("back")));
        EXPECT_EQ(next_of(near), "back");
    }

    std::string start_https_proxy(const Certificate& certificate) {
        const auto plain = start_tinyproxy();
        const auto port = start_server(
            {"tls-front", certificate.cert, certificate.key, plain.ip.to_string(), std::to_string(plain.port)});
        Config::set_socks(Socks5Server{"https://localhost:" + port, "user", "secret"});
        return "https://localhost:" + port;
    }

    TcpListener target = loopback_listener();
};

TEST_F(Proxies, TinyproxyTunnelsForTheRightLogin) {
    const auto url = "http://" + start_tinyproxy().to_string();
    Config::set_socks(Socks5Server{url, "user", ""});
    EXPECT_EQ(error_of(dial()), "The HTTP code is not equal 200: 407");
    Config::set_socks(Socks5Server{url, "user", "secret"});
    expect_tunnel();
}

TEST_F(Proxies, DanteTunnelsAndPassesOnARefusal) {
    Config::set_socks(Socks5Server{.proxy = start_dante().to_string()});
    expect_tunnel();
    EXPECT_EQ(error_of(block_on(connect_tcp("127.0.0.1:1", PATIENCE))), "Connection refused");
}

TEST_F(Proxies, AnHttpsProxyWithATrustedCertificateTunnels) {
    const auto certificate = certificate_for("localhost");
    trust(certificate);
    const auto url = start_https_proxy(certificate);
    expect_tunnel();
    EXPECT_EQ(get_cached_tls_type(url), TlsType::PortableTls);
}

TEST_F(Proxies, AnHttpsProxyWithABadCertificateNeedsTheUsersConsent) {
    const auto url = start_https_proxy(certificate_for("localhost"));
    EXPECT_EQ(error_of(dial()), "The native tls error: certificate verify failed: self-signed certificate");
    EXPECT_EQ(get_cached_tls_type(url), std::nullopt);

    Config::set_option(keys::ALLOW_INSECURE_TLS_FALLBACK, "Y");
    expect_tunnel();
    EXPECT_EQ(get_cached_tls_accept_invalid_cert(url), true);
}

/// A proxy that says its lines without listening, and then has nothing more to say.
class ScriptedProxy : public Outside {
protected:
    Result<Stream> dial(const std::string& scheme, const Bytes& script, const std::string& to = "[fe80::1]:7") {
        Config::set_socks(Socks5Server{scheme + listener.local_addr().to_string(), "u", "p"});
        rt::Job<Result<Stream>> dialling(connect_tcp(to, PATIENCE));
        proxy = must(block_on(listener.accept())).stream;
        proxy->set_raw();
        must(block_on(proxy->send_bytes(script)));
        return block_on(rt::next(dialling));
    }

    TcpListener listener = loopback_listener();
    std::optional<Stream> proxy;
};

TEST_F(ScriptedProxy, ConnectIsSpeltExactlyAndBytesBehindTheReplyAreKept) {
    auto stream = must(dial("http://", "HTTP/1.0 200 Connection established\r\n\r\n\x08hi"));
    EXPECT_EQ(next_of(stream), "hi");
    EXPECT_EQ(next_of(*proxy),
              "CONNECT [fe80::1]:7 HTTP/1.1\r\nHost: [fe80::1]:7\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST_F(ScriptedProxy, TheReplyIsChecked) {
    const auto with_fields = [](int count, std::size_t length) {
        std::string reply = "HTTP/1.1 200 OK";
        for (int i = 0; i < count; ++i) reply += "\r\nA: b";
        reply.resize(length - 4, 'b');
        return reply + "\r\n\r\n";
    };
    const std::pair<std::string, std::string> cases[] = {
        {with_fields(16, 4096), "(success)"},
        {with_fields(16, 4097), "The maximum response header length is exceeded: 4097"},
        {std::string(5000, 'x'), "The maximum response header length is exceeded: 4097"},
        {with_fields(17, 200), "HTTP parse error: too many headers"},
        {"SSH-2.0\r\n\r\n", "HTTP parse error: invalid HTTP version"},
        {"HTTP/1.1\r\n\r\n", "No HTTP code was found in the response"},
        {"HTTP/1.1 204\r\n\r\n", "The HTTP code is not equal 200: 204"},
    };
    for (const auto& [reply, outcome] : cases) EXPECT_EQ(error_of(dial("http://", reply)), outcome);
}

TEST_F(ScriptedProxy, ATargetCannotWriteItsOwnRequest) {
    Config::set_socks(Socks5Server{.proxy = "http://" + listener.local_addr().to_string()});
    for (const auto* to : {"a\r\nX-Injected:1", "a b:1", "a\x7f:1", "no-port"}) {
        EXPECT_THAT(error_of(block_on(connect_tcp(to, PATIENCE))), StartsWith("Target parse error: "));
    }
    EXPECT_FALSE(listener.take());
}

TEST_F(ScriptedProxy, Socks5LogsInAndLeavesTheNameToTheProxy) {
    EXPECT_EQ(error_of(dial("socks5://", *rt::from_hex("05020101"))), "Password auth failure, code: 1");

    auto stream = must(dial("socks5://",
                            *rt::from_hex("0502"
                                          "0100"
                                          "0500000301780001") +
                                "\x08hi",
                            "name:7"));
    EXPECT_EQ(next_of(stream), "hi");
    EXPECT_EQ(rt::to_hex(next_of(*proxy)),
              "05020002"
              "0101750170"
              "05010003046e616d650007");
}

TEST_F(ScriptedProxy, SilenceRunsIntoTheDeadline) {
    for (const std::string scheme : {"http://", "https://", "socks5://"}) {
        Config::set_socks(Socks5Server{.proxy = scheme + listener.local_addr().to_string()});
        EXPECT_EQ(error_of(block_on(connect_tcp("name:7", MOMENT))), "deadline has elapsed") << scheme;
    }
}

}  // namespace
}  // namespace vadro_common
