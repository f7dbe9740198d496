// A datagram for the rendezvous or discovery socket, and the compact addresses that such messages carry.

#include "reencode.h"
#include "vadro_common/addr_mangle.h"
#include "vadro_common/rendezvous.h"

namespace {

using vadro_common::AddrMangle;

void check_address(ByteView bytes) {
    // The first round may turn an IPv4 address inside an IPv6 one into a plain one.
    const SocketAddr address = AddrMangle::decode(AddrMangle::encode(AddrMangle::decode(bytes), {}));
    const std::chrono::system_clock::time_point time{std::chrono::microseconds(std::hash<ByteView>{}(bytes) >> 16)};
    fuzz::require(AddrMangle::decode(AddrMangle::encode(address, time)) == address);
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input = fuzz::view(data, size);
    fuzz::check_reencoding<vadro::RendezvousMessage>(input);
    fuzz::check_reencoding<vadro::IdPk>(input);
    check_address(input);
    return 0;
}
