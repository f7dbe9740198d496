#include "vadro_common/net/stream.h"

#include "vadro_common/net/framed_stream.h"
#include "vadro_common/wire.h"

namespace vadro_common {
namespace {

/// Checked before sealing: a packet that is sealed but never sent would put the two ends out of step for good.
constexpr std::size_t MAX_LENGTH_TO_SEAL = MAX_FRAME_LENGTH - crypto::MAC_SIZE;

const Received END = std::optional<Bytes>();

Task<Result<>> finish(PendingSend send) {
    if (auto result = send.take()) co_return std::move(*result);
    co_return co_await rt::next(send);
}

}  // namespace

Attempt<> PendingSend::take() {
    if (transport_ == nullptr) return fail(overflow_error());
    if (auto result = transport_->flush()) return result;
    if (deadline_.take()) return fail(Error::elapsed());
    return std::nullopt;
}

void PendingSend::watch(const rt::Waker& waker) {
    if (transport_ == nullptr) {
        waker.wake();
        return;
    }
    transport_->watch_flush(waker);
    deadline_.watch(waker);
}

Stream::Stream(std::unique_ptr<PacketTransport> transport, SocketAddr local_addr)
    : transport_(std::move(transport)), local_addr_(std::move(local_addr)) {}

Stream Stream::over(std::unique_ptr<BytePipe> pipe, SocketAddr local_addr) {
    return {std::make_unique<FramedStream>(std::move(pipe)), std::move(local_addr)};
}

Task<Result<>> Stream::send(const google::protobuf::Message& message) {
    return finish(start_send(message));
}

Task<Result<>> Stream::send_raw(ByteView packet) {
    return finish(start_send_raw(packet));
}

Task<Result<>> Stream::send_bytes(Bytes bytes) {
    return finish(start_send_bytes(std::move(bytes)));
}

PendingSend Stream::start_send(const google::protobuf::Message& message) {
    if (!encrypt_) return start_send_bytes(write_to_bytes(message));
    // One buffer serves from the encoder to the socket.
    Bytes buffer(crypto::MAC_SIZE, '\0');
    append_to_bytes(message, buffer);
    if (buffer.size() <= MAX_FRAME_LENGTH) encrypt_->enc_in_place(buffer);
    return start_send_bytes(std::move(buffer));
}

PendingSend Stream::start_send_raw(ByteView packet) {
    if (packet.size() > (encrypt_ ? MAX_LENGTH_TO_SEAL : MAX_FRAME_LENGTH)) return {nullptr, {}};
    return start_send_bytes(encrypt_ ? encrypt_->enc(packet) : Bytes(packet));
}

PendingSend Stream::start_send_bytes(Bytes bytes) {
    if (bytes.size() > MAX_FRAME_LENGTH) return {nullptr, {}};
    transport_->queue(std::move(bytes));
    return {transport_.get(), send_timeout_ > Duration::zero() ? rt::Deadline::after(send_timeout_) : rt::Deadline()};
}

Task<Received> Stream::next() {
    return rt::next(*this);
}

Task<Received> Stream::next_timeout(Duration limit) {
    auto deadline = rt::Deadline::after(limit);
    co_return co_await keep_trying(
        [&] {
            auto received = take();
            if (!received && deadline.take()) received.emplace(END);
            return received;
        },
        [&](const rt::Waker& waker) {
            watch(waker);
            deadline.watch(waker);
        });
}

std::optional<Received> Stream::take() {
    if (ended_) return std::make_optional(END);
    const auto arrival = transport_->receive();
    if (!arrival) return std::nullopt;
    ended_ = !*arrival || (*arrival)->kind == Arrival::Kind::End;
    auto received = std::make_optional<Received>(*arrival ? open(**arrival) : fail(arrival->error()));
    transport_->release_received();
    return received;
}

void Stream::watch(const rt::Waker& waker) {
    if (ended_) {
        waker.wake();
    } else {
        transport_->watch_receive(waker);
    }
}

Received Stream::open(const Arrival& arrival) {
    if (arrival.kind == Arrival::Kind::End) return END;
    if (!encrypt_) return Bytes(arrival.bytes);
    if (arrival.kind == Arrival::Kind::Text)
        return fail(Error("WebSocket text frame received after encryption was enabled",
                          std::make_error_code(std::errc::bad_message)));
    return TRY(encrypt_->dec(arrival.bytes));
}

Result<> Stream::set_negotiated_key(crypto::Key key, Role role, const KeyExchangeTranscript& transcript) {
    switch (transcript.chosen_version) {
        case 0:
            if (!is_webrtc()) encrypt_.emplace(key);
            break;
        case 1:
            if (is_webrtc()) return fail("key exchange version 1 does not apply to WebRTC");
            encrypt_ = TRY(Encrypt::new_split(key, role, transcript));
            break;
        default: return fail("unsupported key exchange version {}", transcript.chosen_version);
    }
    secured_ = true;
    return ok();
}

void Stream::set_raw() {
    transport_->set_raw();
    encrypt_.reset();
    secured_ = secured_ && is_webrtc();
}

}  // namespace vadro_common
