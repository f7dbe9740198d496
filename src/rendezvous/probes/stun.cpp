#include "rendezvous/probes/stun.h"

#include <algorithm>

#include "vadro_common/crypto.h"
#include "vadro_common/net/udp.h"

namespace kelvoran::rendezvous {
namespace {

using vadro_common::FramedSocket;

// A message is its type, the length of its attributes, the cookie, the transaction id, and then the attributes.
constexpr std::uint16_t BINDING_REQUEST = 0x0001;
constexpr std::uint16_t BINDING_SUCCESS = 0x0101;
constexpr std::uint32_t MAGIC_COOKIE = 0x2112A442;
constexpr std::size_t TRANSACTION_ID_SIZE = 12;
constexpr std::size_t HEADER_SIZE = 20;

// An attribute is its type, its length, and a value that is padded to a multiple of four.
constexpr std::uint16_t MAPPED_ADDRESS = 0x0001;
constexpr std::uint16_t XOR_MAPPED_ADDRESS = 0x0020;
constexpr std::size_t ATTRIBUTE_HEADER_SIZE = 4;

constexpr auto FIRST_RETRY = 500ms;

Bytes header(std::uint16_t type, std::size_t length, ByteView transaction_id) {
    Bytes bytes;
    rt::append_be(bytes, type);
    rt::append_be(bytes, static_cast<std::uint16_t>(length));
    rt::append_be(bytes, MAGIC_COOKIE);
    return bytes.append(transaction_id);
}

std::optional<ByteView> find_attribute(ByteView attributes, std::uint16_t wanted) {
    while (attributes.size() >= ATTRIBUTE_HEADER_SIZE) {
        const auto type = rt::load_be<std::uint16_t>(attributes.data());
        const std::size_t length = rt::load_be<std::uint16_t>(attributes.data() + 2);
        attributes.remove_prefix(ATTRIBUTE_HEADER_SIZE);
        if (length > attributes.size()) break;
        if (type == wanted) return attributes.substr(0, length);
        attributes.remove_prefix(std::min((length + 3) / 4 * 4, attributes.size()));
    }
    return std::nullopt;
}

template <class Address>
Address unmask(ByteView masked, ByteView mask) {
    typename Address::bytes_type octets;
    for (std::size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<std::uint8_t>(masked[i] ^ mask[i]);
    return Address(octets);
}

/// `value` is two bytes for the family, the port and the address. Each of the last two is masked from `mask`'s start.
std::optional<SocketAddr> read_address(ByteView value, ByteView mask) {
    if (value.size() != 8 && value.size() != 20) return std::nullopt;
    const std::uint16_t port = rt::load_be<std::uint16_t>(value.data() + 2) ^ rt::load_be<std::uint16_t>(mask.data());
    const ByteView address = value.substr(4);
    if (address.size() == 4) return SocketAddr{unmask<asio::ip::address_v4>(address, mask), port};
    return SocketAddr{unmask<asio::ip::address_v6>(address, mask), port};
}

Task<Result<SocketAddr>> resolve_ipv6(std::string server) {
    auto target = CO_TRY(vadro_common::parse_target(server));
    const auto addresses = CO_TRY(co_await vadro_common::lookup_host(std::move(target)));
    const auto found = std::ranges::find_if(addresses, &SocketAddr::is_ipv6);
    if (found == addresses.end()) co_return fail("Failed to resolve STUN ipv6 server address: {}", server);
    co_return *found;
}

Task<Result<SocketAddr>> receive_mapped_address(const FramedSocket& socket, ByteView transaction_id) {
    while (true) {
        const auto datagram = CO_TRY(co_await socket.next());
        const auto mapped = read_binding_response(datagram.bytes, transaction_id);
        if (mapped && mapped->is_ipv6()) co_return *mapped;
        if (mapped) co_return fail("STUN server returned non-IPv6 address: {}", *mapped);
    }
}

}  // namespace

std::optional<SocketAddr> read_binding_response(ByteView packet, ByteView transaction_id) {
    if (packet.size() < HEADER_SIZE) return std::nullopt;
    const ByteView attributes = packet.substr(HEADER_SIZE);
    if (!packet.starts_with(header(BINDING_SUCCESS, attributes.size(), transaction_id))) return std::nullopt;

    const ByteView cookie_and_id = packet.substr(4, HEADER_SIZE - 4);
    if (const auto value = find_attribute(attributes, XOR_MAPPED_ADDRESS)) return read_address(*value, cookie_and_id);
    const auto plain = find_attribute(attributes, MAPPED_ADDRESS);
    return plain ? read_address(*plain, Bytes(cookie_and_id.size(), '\0')) : std::nullopt;
}

Task<Result<SocketAddr>> stun_ipv6_test(std::string server) {
    const auto socket = CO_TRY(FramedSocket::bind({.ip = asio::ip::address_v6::any()}));
    const auto address = CO_TRY(co_await resolve_ipv6(std::move(server)));
    CO_TRY(socket.connect(address));

    const Bytes transaction_id = vadro_common::crypto::random_bytes(TRANSACTION_ID_SIZE);
    for (auto patience = FIRST_RETRY;; patience *= 2) {
        CO_TRY(co_await socket.send_raw(header(BINDING_REQUEST, 0, transaction_id), address));
        auto mapped = co_await rt::timeout(patience, receive_mapped_address(socket, transaction_id));
        if (mapped || !mapped.error().is_elapsed()) co_return mapped;
    }
}

}  // namespace kelvoran::rendezvous
