// A UDP socket that is connected to the peer, as the punch and then KCP use it.
#pragma once

#include <array>
#include <memory>

#include "vadro_common/net/udp.h"

namespace kelvoran::kcp {

using SharedSocket = std::shared_ptr<vadro_common::FramedSocket>;

using DatagramBuffer = std::array<char, 1500>;

/// A socket error is what a router or the peer's system has said about one datagram, "connection refused" for a hole
/// that isn't open yet. So it counts as loss, never as the end; the pause keeps a lasting one from spinning.
inline constexpr auto PAUSE_AFTER_ERROR = 10ms;

inline vadro_common::Attempt<std::size_t> send_datagram(const SharedSocket& socket, ByteView datagram) {
    return vadro_common::attempted(::send(socket->fd(), datagram.data(), datagram.size(), 0));
}

/// The view is of `buffer`.
inline vadro_common::Attempt<ByteView> receive_datagram(const SharedSocket& socket, DatagramBuffer& buffer) {
    const auto size = vadro_common::attempted(::recv(socket->fd(), buffer.data(), buffer.size(), 0));
    if (!size) return std::nullopt;
    return ByteView(buffer.data(), TRY(*size));
}

}  // namespace kelvoran::kcp
