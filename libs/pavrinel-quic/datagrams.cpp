#include "pavrinel-quic/datagrams.h"

namespace quic {
namespace {

constexpr std::size_t FLOW_ID_SIZE = sizeof(std::uint64_t);
constexpr std::uint64_t FNV_OFFSET_BASIS = 0xCBF2'9CE4'8422'2325;
constexpr std::uint64_t FNV_PRIME = 0x100'0000'01B3;

}  // namespace

std::uint64_t flow_id(std::string_view uuid) {
    std::uint64_t hash = FNV_OFFSET_BASIS;
    for (const unsigned char byte : uuid) hash = (hash ^ byte) * FNV_PRIME;
    return hash;
}

std::optional<std::size_t> Datagrams::max_payload() const {
    const auto size = connection_.max_datagram_size();
    if (!size) return std::nullopt;
    return *size - std::min(*size, FLOW_ID_SIZE);
}

bool Datagrams::send(ByteView payload) const {
    Bytes datagram;
    datagram.reserve(FLOW_ID_SIZE + payload.size());
    rt::append_be(datagram, flow_id_);
    datagram += payload;
    return connection_.send_datagram(std::move(datagram));
}

std::optional<Bytes> Datagrams::take() const {
    // The connection serves one session alone, so the flow id has nothing to tell this end.
    while (auto datagram = connection_.take()) {
        if (datagram->size() >= FLOW_ID_SIZE) return std::move(datagram->erase(0, FLOW_ID_SIZE));
    }
    return std::nullopt;
}

}  // namespace quic
