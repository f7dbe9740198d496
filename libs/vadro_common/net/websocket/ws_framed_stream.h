// Packets as the binary messages of a WebSocket whose upgrade is done.
#pragma once

#include "vadro_common/net/buffered_pipe.h"
#include "vadro_common/net/packet_transport.h"
#include "vadro_common/net/websocket/frame.h"

namespace vadro_common {

class WsFramedStream final : public PacketTransport {
public:
    explicit WsFramedStream(std::unique_ptr<BytePipe> pipe) : pipe_(std::move(pipe)) {}

    TransportKind kind() const override { return TransportKind::WebSocket; }

    Attempt<Arrival> receive() override;
    void watch_receive(const rt::Waker& waker) override;

    void queue(Bytes packet) override;
    Attempt<> flush() override;
    void watch_flush(const rt::Waker& waker) override { pipe_.watch_flush(waker); }

    void release_received() override;
    void set_max_packet_length(std::size_t length) override;
    /// Without a closing frame.
    void abort() override {
        closed_ = true;
        pipe_.abort();
    }

private:
    Attempt<Arrival> next_message();
    Attempt<Arrival> accept_frame(const websocket::Frame& frame);
    Attempt<Arrival> accept_data(const websocket::Frame& frame);
    void answer(websocket::Opcode opcode, ByteView payload);
    void queue_frame(websocket::Opcode opcode, Bytes payload);

    BufferedPipe pipe_;
    std::size_t max_message_length_ = 64 << 20;
    std::size_t max_frame_length_ = 16 << 20;

    /// The kind of the message whose fragments are being collected, and those fragments.
    std::optional<Arrival::Kind> unfinished_;
    Bytes fragments_;

    /// Whether the last `receive` stopped to let others run, rather than for want of bytes.
    bool paused_ = false;
    bool closed_ = false;
};

}  // namespace vadro_common
