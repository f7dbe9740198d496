// Packets as length-prefixed frames on a byte pipe.
#pragma once

#include "vadro_common/net/buffered_pipe.h"
#include "vadro_common/net/bytes_codec.h"
#include "vadro_common/net/packet_transport.h"

namespace vadro_common {

class FramedStream : public PacketTransport {
public:
    explicit FramedStream(std::unique_ptr<BytePipe> pipe) : pipe_(std::move(pipe)) {}

    TransportKind kind() const override { return TransportKind::Tcp; }

    Attempt<Arrival> receive() override;
    void watch_receive(const rt::Waker& waker) override { pipe_.watch_fill(waker); }

    void queue(Bytes packet) override;
    Attempt<> flush() override { return pipe_.flush(); }
    void watch_flush(const rt::Waker& waker) override { pipe_.watch_flush(waker); }

    void release_received() override { pipe_.shrink(); }
    void set_max_packet_length(std::size_t length) override { codec_.max_packet_length = length; }
    void set_raw() override { codec_.raw = true; }
    void abort() override { pipe_.abort(); }

private:
    BufferedPipe pipe_;
    BytesCodec codec_;
};

}  // namespace vadro_common
