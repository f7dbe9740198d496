#include "ipc/socket/framed_socket.h"

#include <sys/socket.h>

namespace kelvoran::ipc {
namespace {

constexpr vadro_common::BytesCodec CODEC{};

// Reads start small, as most messages are, and grow with the frame that is being collected.
constexpr std::size_t MIN_READ = 8 * 1024;
constexpr std::size_t MAX_READ = 256 * 1024;

bool is_whole_header(ByteView bytes) {
    return bytes.size() == (static_cast<std::uint8_t>(bytes.front()) & 0b11) + 1u;
}

}  // namespace

Error reset_by_the_peer() {
    return Error("reset by the peer");
}

vadro_common::Attempt<ByteView> FramedSocket::take() {
    do {
        if (const auto frame = whole_frame()) {
            consumed_ += frame->length;
            return frame->payload;
        }
    } while (receive_some());
    if (end_) return fail(end_error());
    return std::nullopt;
}

void FramedSocket::watch(const rt::Waker& waker) {
    if (end_ || whole_frame()) return waker.wake();
    socket_.watch_readable(waker);
}

Result<> FramedSocket::queue(ByteView payload) {
    return CODEC.encode(payload, queued_);
}

Task<Result<>> FramedSocket::flush() {
    // Keeps reading meanwhile: the peer may be stuck writing too, and would then never make room.
    const auto attempt = [this] {
        auto result = send_queued();
        if (!result) receive_some();
        return result;
    };
    return vadro_common::keep_trying(attempt, [this](const rt::Waker& waker) {
        socket_.watch_writable(waker);
        if (!end_) socket_.watch_readable(waker);
    });
}

std::optional<vadro_common::BytesCodec::Frame> FramedSocket::whole_frame() const {
    // Without a limit on the length, decoding cannot fail.
    return *CODEC.decode(unread());
}

Error FramedSocket::end_error() const {
    if (!*end_) return end_->error();
    if (unread().empty() || is_whole_header(unread())) return reset_by_the_peer();
    return Error("bytes remaining on stream");
}

bool FramedSocket::receive_some() {
    if (end_) return false;
    received_.erase(0, std::exchange(consumed_, 0));
    const std::size_t kept = received_.size();
    const std::size_t room = std::clamp(kept, MIN_READ, MAX_READ);
    rt::resize_for_overwrite(received_, kept + room);

    const ssize_t count = ::recv(descriptor(), received_.data() + kept, room, 0);
    if (count == 0) end_ = ok();
    if (count < 0 && errno != EAGAIN) end_ = fail(rt::os_error());
    received_.resize(kept + std::max<ssize_t>(count, 0));
    return count > 0;
}

vadro_common::Attempt<> FramedSocket::send_queued() {
    while (sent_ < queued_.size()) {
        const ByteView rest = ByteView(queued_).substr(sent_);
        const ssize_t count = ::send(descriptor(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EAGAIN) return std::nullopt;
        if (count < 0) return fail(rt::os_error());
        sent_ += count;
    }
    queued_.clear();
    sent_ = 0;
    return ok();
}

}  // namespace kelvoran::ipc
