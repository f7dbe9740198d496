// The data channels of one connection, on the streams of its SCTP association (RFC 8831). Belongs to the I/O thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "rtc/data_channel.h"
#include "rtc/sctp/association.h"

namespace rtc {

class ChannelSet {
public:
    /// None of these may destroy the set.
    struct Handlers {
        std::function<void(ByteView)> send_packet;
        /// Given to the channels that the peer opens, so it is called from any thread.
        std::function<void()> attend;
        std::function<void(std::shared_ptr<DataChannel>)> on_open;
        std::function<void(Result<>)> on_end;
    };

    /// The DTLS client opens its channels on even streams, the server on odd ones.
    enum class Parity { Even, Odd };

    explicit ChannelSet(Handlers handlers) : handlers_(std::move(handlers)) {}

    /// May come before `connect`.
    void open(std::shared_ptr<DataChannel> channel);

    Result<> connect(Parity parity, uint16_t remote_port);
    bool is_established() const { return established_; }

    void receive_packet(ByteView packet);

    /// Moves what can be moved between the channels and the association.
    void pump();

    /// Takes no more from the channels' users, sends what is queued, and then ends the association.
    void shut_down();

    /// Hands the channels all that has arrived, then ends them.
    void finish(const Result<>& result);

private:
    struct Entry {
        std::shared_ptr<DataChannel> channel;
        /// What goes out next, taken from the channel or made here, but refused by a full buffer so far.
        std::optional<SctpMessage> unsent;
        bool announced = false;
        bool reset = false;
    };

    enum class Reading { UntilCongested, Everything };

    void read(Reading reading);
    void receive(SctpMessage message);
    void receive_control(uint16_t stream, ByteView bytes);
    void close_by_peer(uint16_t stream);
    void announce(Entry& entry);
    void assign_streams();
    /// True if nothing is left to send.
    bool write(uint16_t stream, Entry& entry);
    void end(Result<> result);

    const Handlers handlers_;
    std::optional<SctpAssociation> association_;
    std::vector<std::shared_ptr<DataChannel>> unassigned_;
    std::map<uint16_t, Entry> entries_;
    uint16_t next_stream_ = 0;
    bool established_ = false;
    bool shutting_down_ = false;
    bool shutdown_sent_ = false;
    bool ended_ = false;
};

}  // namespace rtc
