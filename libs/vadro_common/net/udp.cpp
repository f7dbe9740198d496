#include "vadro_common/net/udp.h"

#include <array>

#include "vadro_common/net/proxy/socks5.h"
#include "vadro_common/wire.h"

namespace vadro_common {
namespace {

constexpr std::size_t MAX_DATAGRAM_SIZE = 65536;

}  // namespace

Result<FramedSocket> FramedSocket::bind(const SocketAddr& local, Reuse reuse, int receive_buffer_size) {
    auto socket = TRY(bound_socket(SOCK_DGRAM, local, reuse));
    if (receive_buffer_size > 0) set_socket_option(socket.get(), SOL_SOCKET, SO_RCVBUF, receive_buffer_size);
    LOG_DEBUG("Receive buf size of udp {}: {}", local, socket_option(socket.get(), SOL_SOCKET, SO_RCVBUF).value_or(0));
    return FramedSocket(PolledFd(std::move(socket)));
}

Result<> FramedSocket::relay_through(const SocketAddr& relay, std::unique_ptr<BytePipe> association) {
    TRY(connect(relay));
    relay_ = relay;
    association_ = std::move(association);
    return ok();
}

Result<> FramedSocket::connect(const SocketAddr& peer) const {
    NativeAddr address(peer);
    return ::connect(fd(), address.data(), address.length) == 0 ? ok() : fail(rt::os_error());
}

Task<Result<>> FramedSocket::send(const google::protobuf::Message& message, TargetAddr to) const {
    return send_raw(write_to_bytes(message), std::move(to));
}

Task<Result<>> FramedSocket::send_raw(Bytes bytes, TargetAddr to) const {
    co_return co_await keep_trying([&] { return try_send(bytes, to); },
                                   [this](const rt::Waker& waker) { socket_.watch_writable(waker); });
}

Attempt<> FramedSocket::try_send(ByteView bytes, const TargetAddr& to) const {
    if (association_) return send_datagram(TRY(socks5::wrap_datagram(bytes, to)), relay_);
    if (const auto* address = std::get_if<SocketAddr>(&to)) return send_datagram(bytes, *address);
    return fail("Only a proxy can send to the name {}", to_string(to));
}

Attempt<> FramedSocket::send_datagram(ByteView datagram, const SocketAddr& to) const {
    NativeAddr address(to);
    const auto sent = attempted(::sendto(fd(), datagram.data(), datagram.size(), 0, address.data(), address.length));
    if (!sent) return std::nullopt;
    return TRY(*sent) == datagram.size() ? ok() : fail("failed to write entire datagram to socket");
}

Attempt<Datagram> FramedSocket::take() const {
    std::array<char, MAX_DATAGRAM_SIZE> buffer;
    NativeAddr sender;
    const auto size = attempted(::recvfrom(fd(), buffer.data(), buffer.size(), 0, sender.data(), &sender.length));
    if (!size) {
        TRY(check_association());
        return std::nullopt;
    }
    const ByteView bytes(buffer.data(), TRY(*size));
    if (!association_) return Datagram{.bytes = Bytes(bytes), .from = sender.get()};
    return socks5::unwrap_datagram(bytes);
}

void FramedSocket::watch(const rt::Waker& waker) const {
    socket_.watch_readable(waker);
    if (association_) association_->watch_readable(waker);
}

/// A proxy has nothing more to say on the association's connection, so anything from it is the end.
Result<> FramedSocket::check_association() const {
    std::array<char, 1> byte{};
    if (association_ && association_->read(byte)) return fail("The SOCKS5 proxy ended the UDP association");
    return ok();
}

}  // namespace vadro_common
