#include "vadro_common/addr_mangle.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace vadro_common {
namespace {

SocketAddr address(const char* ip, std::uint16_t port) {
    return {boost::asio::ip::make_address(ip), port};
}

std::chrono::system_clock::time_point at(std::int64_t micros) {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

TEST(AddrMangle, MatchesKnownEncodings) {
    const struct {
        SocketAddr address;
        std::int64_t micros;
        const char* bytes;
    } cases[] = {
        {address("10.0.0.1", 21116), 1'700'000'000'123'456, "BC 74 80 44 40 30 94 44 40 32"},
        {address("10.0.0.1", 21116), 0, "7C 52 00 00 00 00 14 00 00 02"},
        {address("0.0.0.0", 21116), 1, "7D 52 02 00 00 00 02"},
        {address("0.0.0.0", 21116), 128, "FC 52 00 01 00 00 00 01"},
        {address("0.0.0.0", 80), -5, "50"},
        {address("0.0.0.0", 0), 0, ""},
        {address("255.255.255.255", 65535), 0xFFFF'FFFF, "FE FF FF FF FF FF FD FF FF FF 03"},
        {address("2001:db8::1", 21116), 7, "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 7C 52"},
        {address("::1", 1), 7, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01 00"},
    };
    for (const auto& [address, micros, bytes] : cases) {
        EXPECT_EQ(to_dump(AddrMangle::encode(address, at(micros))), bytes);
        EXPECT_EQ(AddrMangle::decode(from_dump(bytes)), address);
    }
}

TEST(AddrMangle, AnIpv4AddressInsideAnIpv6OneComesBackPlain) {
    EXPECT_EQ(AddrMangle::decode(AddrMangle::encode(address("::ffff:10.0.0.1", 9))), address("10.0.0.1", 9));
    EXPECT_EQ(AddrMangle::decode(AddrMangle::encode(address("::10.0.0.1", 9))), address("10.0.0.1", 9));
    EXPECT_EQ(AddrMangle::decode(AddrMangle::encode(address("::", 9))), address("0.0.0.0", 9));
}

TEST(AddrMangle, DecodesAnyBytes) {
    EXPECT_EQ(AddrMangle::decode(from_dump("00 00 02")), address("255.255.255.255", 65535));
    EXPECT_EQ(AddrMangle::decode(Bytes(16, '\xFF')), address("0.0.0.0", 0));
    EXPECT_EQ(AddrMangle::decode(Bytes(17, 'x')), address("::", 0));
    EXPECT_EQ(AddrMangle::decode(Bytes(19, 'x')), address("::", 0));
}

}  // namespace
}  // namespace vadro_common
