#include "vadro_common/net/proxy/socks5.h"

#include <array>

namespace vadro_common::socks5 {
namespace {

constexpr char VERSION = 5;
constexpr char LOGIN_VERSION = 1;
constexpr char SUCCESS = 0;

constexpr char NO_AUTHENTICATION = 0;
constexpr char PASSWORD_AUTHENTICATION = 2;

constexpr char IPV4_ADDRESS = 1;
constexpr char DOMAIN_NAME = 3;
constexpr char IPV6_ADDRESS = 4;

/// Two reserved bytes, and the fragment number of a datagram that is whole.
constexpr ByteView DATAGRAM_PREFIX{"\0\0\0", 3};

/// For the reply codes from 1 up.
constexpr auto REFUSALS = std::to_array<std::string_view>({
    "General SOCKS server failure",
    "Connection not allowed by ruleset",
    "Network unreachable",
    "Host unreachable",
    "Connection refused",
    "TTL expired",
    "Command not supported",
    "Address type not supported",
});

Result<Bytes> with_length(std::string_view text, std::string_view what) {
    if (text.empty() || text.size() > 255) return fail("A SOCKS5 {} must have 1 to 255 bytes", what);
    return static_cast<char>(text.size()) + Bytes(text);
}

Result<Bytes> encode_address(const TargetAddr& target) {
    Bytes encoded;
    if (const auto* name = std::get_if<NamedAddr>(&target)) {
        encoded = DOMAIN_NAME + TRY(with_length(name->host, "host name"));
    } else if (const auto& ip = std::get<SocketAddr>(target).ip; ip.is_v4()) {
        encoded = IPV4_ADDRESS + Bytes(rt::byte_view(ip.to_v4().to_bytes()));
    } else {
        encoded = IPV6_ADDRESS + Bytes(rt::byte_view(ip.to_v6().to_bytes()));
    }
    rt::append_be(encoded, std::visit([](const auto& address) { return address.port; }, target));
    return encoded;
}

/// The length of the address at the front of `bytes`, which its first two bytes tell.
std::optional<std::size_t> address_length(ByteView bytes) {
    if (bytes.size() < 2) return std::nullopt;
    switch (bytes[0]) {
        case IPV4_ADDRESS: return 1 + 4 + 2;
        case IPV6_ADDRESS: return 1 + 16 + 2;
        case DOMAIN_NAME: return 2 + static_cast<std::uint8_t>(bytes[1]) + 2;
        default: return std::nullopt;
    }
}

/// `bytes` has exactly its `address_length`.
TargetAddr decode_address(ByteView bytes) {
    const auto port = rt::load_be<std::uint16_t>(&bytes[bytes.size() - 2]);
    const auto host = bytes.substr(1, bytes.size() - 3);
    if (bytes[0] == DOMAIN_NAME) return NamedAddr{.host = std::string(host.substr(1)), .port = port};
    if (bytes[0] == IPV4_ADDRESS)
        return SocketAddr{asio::ip::address_v4(rt::load_be<std::uint32_t>(host.data())), port};
    asio::ip::address_v6::bytes_type ip;
    std::ranges::copy(host, ip.begin());
    return SocketAddr{asio::ip::address_v6(ip), port};
}

Task<Result<Bytes>> read_exactly(BytePipe& pipe, std::size_t length) {
    auto bytes = CO_TRY(co_await read_up_to(pipe, length));
    if (bytes.size() < length) co_return fail("The SOCKS5 proxy closed the connection");
    co_return bytes;
}

/// Every answer begins with a version and a code. Gives the code.
Task<Result<char>> ask(BytePipe& pipe, Bytes question) {
    CO_TRY(co_await write_all(pipe, question));
    const auto answer = CO_TRY(co_await read_exactly(pipe, 2));
    if (answer[0] != question[0]) co_return fail("Invalid response version");
    co_return answer[1];
}

Result<Bytes> login_request(const ProxyAuth& auth) {
    const auto username = TRY(with_length(auth.username, "user name"));
    const auto password = TRY(with_length(auth.password, "password"));
    return LOGIN_VERSION + username + password;
}

Task<Result<>> authenticate(BytePipe& pipe, const std::optional<ProxyAuth>& auth) {
    const auto greeting =
        auth ? Bytes{VERSION, 2, NO_AUTHENTICATION, PASSWORD_AUTHENTICATION} : Bytes{VERSION, 1, NO_AUTHENTICATION};
    const char method = CO_TRY(co_await ask(pipe, greeting));
    if (method == NO_AUTHENTICATION) co_return ok();
    if (method != PASSWORD_AUTHENTICATION || !auth) co_return fail("No acceptable auth methods");

    const auto login = CO_TRY(login_request(*auth));
    const char status = CO_TRY(co_await ask(pipe, login));
    if (status != SUCCESS) co_return fail("Password auth failure, code: {}", static_cast<std::uint8_t>(status));
    co_return ok();
}

Task<Result<TargetAddr>> read_bound_address(BytePipe& pipe) {
    const auto reserved_and_start = CO_TRY(co_await read_exactly(pipe, 3));
    const auto start = reserved_and_start.substr(1);
    const auto length = address_length(start);
    if (!length) co_return fail("Unknown address type");
    const auto rest = CO_TRY(co_await read_exactly(pipe, *length - start.size()));
    co_return decode_address(start + rest);
}

}  // namespace

Task<Result<TargetAddr>> request(BytePipe& pipe, Command command, TargetAddr target, std::optional<ProxyAuth> auth) {
    const auto address = CO_TRY(encode_address(target));
    CO_TRY(co_await authenticate(pipe, auth));
    const auto question = Bytes{VERSION, std::to_underlying(command), 0} + address;
    const std::uint8_t code = CO_TRY(co_await ask(pipe, question));
    if (code != SUCCESS) co_return fail("{}", code <= REFUSALS.size() ? REFUSALS[code - 1] : "Unknown error");
    co_return co_await read_bound_address(pipe);
}

Result<Bytes> wrap_datagram(ByteView payload, const TargetAddr& to) {
    Bytes datagram(DATAGRAM_PREFIX);
    datagram += TRY(encode_address(to));
    datagram += payload;
    return datagram;
}

std::optional<Datagram> unwrap_datagram(ByteView datagram) {
    if (!datagram.starts_with(DATAGRAM_PREFIX)) return std::nullopt;
    datagram.remove_prefix(DATAGRAM_PREFIX.size());
    const auto length = address_length(datagram);
    if (!length || *length > datagram.size()) return std::nullopt;
    return Datagram{.bytes = Bytes(datagram.substr(*length)), .from = decode_address(datagram.substr(0, *length))};
}

}  // namespace vadro_common::socks5
