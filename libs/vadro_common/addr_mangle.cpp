#include "vadro_common/addr_mangle.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "vadro_common/net/address.h"

namespace vadro_common {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// The IPv4 form is one little-endian number without its trailing zero bytes. From the lowest bit up, it holds the port
// plus the low half of the salt, the salt, and the address plus the salt.
using Number = unsigned __int128;
constexpr int SALT_SHIFT = 17;
constexpr int ADDRESS_SHIFT = 49;

constexpr std::size_t V6_ADDRESS_SIZE = 16;
constexpr std::size_t V6_FORM_SIZE = V6_ADDRESS_SIZE + 2;

Number little_endian(ByteView bytes) {
    Number number = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        number |= Number{static_cast<std::uint8_t>(bytes[index])} << (8 * index);
    }
    return number;
}

std::uint32_t salt_at(std::chrono::system_clock::time_point now) {
    const auto micros = rt::to_micros(now.time_since_epoch());
    return micros < 0 ? 0 : static_cast<std::uint32_t>(micros);
}

Bytes encode_v4(address_v4 address, std::uint16_t port, Number salt) {
    const std::uint32_t first_octet_lowest = std::byteswap(address.to_uint());
    Number number = (salt + first_octet_lowest) << ADDRESS_SHIFT | salt << SALT_SHIFT | ((salt & 0xFFFF) + port);
    Bytes bytes;
    for (; number != 0; number >>= 8) bytes.push_back(static_cast<char>(number));
    return bytes;
}

SocketAddr decode_v4(ByteView bytes) {
    const Number number = little_endian(bytes);
    const auto salt = static_cast<std::uint32_t>(number >> SALT_SHIFT);
    const auto first_octet_lowest = static_cast<std::uint32_t>((number >> ADDRESS_SHIFT) - salt);
    return {address_v4(std::byteswap(first_octet_lowest)), static_cast<std::uint16_t>(number - salt)};
}

Bytes encode_v6(const address_v6& address, std::uint16_t port) {
    const auto octets = address.to_bytes();
    Bytes bytes(octets.begin(), octets.end());
    rt::append_le(bytes, port);
    return bytes;
}

SocketAddr decode_v6(ByteView bytes) {
    address_v6::bytes_type octets;
    std::ranges::copy(bytes.substr(0, V6_ADDRESS_SIZE), octets.begin());
    return {address_v6(octets), rt::load_le<std::uint16_t>(&bytes[V6_ADDRESS_SIZE])};
}

}  // namespace

Bytes AddrMangle::encode(const SocketAddr& address, std::chrono::system_clock::time_point now) {
    if (const auto plain = try_into_v4(address); plain.is_ipv4())
        return encode_v4(plain.ip.to_v4(), plain.port, salt_at(now));
    return encode_v6(address.ip.to_v6(), address.port);
}

SocketAddr AddrMangle::decode(ByteView bytes) {
    if (bytes.size() <= sizeof(Number)) return decode_v4(bytes);
    if (bytes.size() == V6_FORM_SIZE) return decode_v6(bytes);
    return {address_v6::any(), 0};
}

}  // namespace vadro_common
