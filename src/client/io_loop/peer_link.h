// The session loop's stream to the host. Sending never waits, so pictures keep coming while a large clipboard goes out.
#pragma once

#include <optional>
#include <string>

#include "base/message_fwd.h"
#include "client/connect/connection.h"
#include "client/io_loop/stall_watch.h"

namespace kelvoran::client {

/// A source for `rt::select` that gives the host's packets. What was sent drains for as long as it is selected on.
class PeerLink {
public:
    explicit PeerLink(Connection connection) : connection_(std::move(connection)) {}
    PeerLink(const PeerLink&) = delete;

    /// A failure is only logged: the loop learns of a broken stream when it reads.
    void send(const vadro::Message& message);
    /// Returns the host's delay probe. While what was sent earlier is still leaving, only the newest probe waits
    /// behind it: a host that keeps probing and never reads would otherwise have us queue answers without end. The
    /// host sends its next probe only once it has the answer, so an ordinary one gets every answer, as late as the
    /// link makes it anyway.
    void answer_probe(const vadro::Message& probe);
    /// The transport has not yet taken all that was sent. Bulk senders hold back until it has.
    bool is_congested() const { return sending_.has_value(); }

    /// Tells the host why we leave, unless either side has given a reason already.
    void send_close_reason(const std::string& reason);
    void note_closed_by_peer() { close_reason_sent_ = true; }
    /// Gives what was sent a moment to leave, before the link is dropped.
    Task<> finish();
    /// For a host that has stopped answering: what it has not yet had is dropped, and the link is broken off, so that
    /// input the user saw go nowhere is not typed should the host come back. Nothing more is sent.
    void abort();

    std::optional<vadro_common::Received> take();
    void watch(const rt::Waker& waker);

    /// For code that awaits its own sends.
    vadro_common::Stream& stream() { return connection_.stream; }
    bool is_direct() const { return connection_.direct; }

    Duration silence(Instant now) const { return now - last_recv_time_; }
    /// Called once a second.
    bool is_stalled(Instant now) { return stall_watch_.is_stalled(liveness(), now); }
    /// For what arrives beside the stream.
    void count_data(std::size_t size) { data_count_ += size; }
    /// The bytes received since the last call.
    std::size_t take_data_count() { return std::exchange(data_count_, 0); }

private:
    void continue_sending();
    Liveness liveness() const { return connection_.liveness ? connection_.liveness() : Liveness{}; }

    Connection connection_;
    std::optional<vadro_common::PendingSend> sending_;
    /// Encoded, and not yet sealed.
    std::optional<Bytes> waiting_probe_;
    StallWatch stall_watch_;
    Instant last_recv_time_ = Clock::now();
    std::size_t data_count_ = 0;
    bool close_reason_sent_ = false;
    bool aborted_ = false;
};

}  // namespace kelvoran::client
