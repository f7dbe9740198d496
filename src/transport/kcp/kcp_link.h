// A KCP endpoint on a punched socket, for the one connection that a session needs.
//
// Whoever writes also sends, at once and on their own thread. The I/O task receives, and sends what falls due later:
// acknowledgements, retransmissions, keep-alives. It sleeps until a datagram comes or the endpoint's next timer.
#pragma once

#include <mutex>

#include "korvil/endpoint.h"
#include "transport/kcp/punched_socket.h"

namespace kelvoran::kcp {

/// Any thread may use it.
class KcpLink {
public:
    KcpLink(SharedSocket socket, const korvil::KcpConfig& config);

    /// Opens the connection. Without this call the link takes the first that the peer opens.
    void connect();
    /// A datagram that was taken from the socket before the link had it.
    void feed(ByteView datagram);

    /// The I/O task. It ends some time after `close`.
    static Task<> kcp_io(std::shared_ptr<KcpLink> link);

    /// Nothing while the handshake runs.
    vadro_common::Attempt<> opened() const;
    void watch_opened(const rt::Waker& waker);

    // Once it has opened. The first four are those of a `BytePipe`.

    vadro_common::Attempt<std::size_t> read(std::span<char> into);
    vadro_common::Attempt<std::size_t> write(std::span<const ByteView> parts);
    void watch_readable(const rt::Waker& waker);
    void watch_writable(const rt::Waker& waker);
    Instant last_packet_at() const;

    /// Goes on for a moment, so that the last words arrive despite loss and the peer learns of the end.
    void close();
    /// Ends the link at once: nothing more goes out, not even what is still queued or unacknowledged.
    void abort();

private:
    enum class Pass { Done, SocketFailed, Ended };

    Pass run_pass();
    Task<> wait_for_work();
    void watch_for_work(const rt::Waker& waker);

    // Under the lock.
    Result<> receive();
    void transmit();
    void transmit_and_reschedule();
    void wake_users();
    Instant next_wakeup() const;

    const SharedSocket socket_;

    mutable std::mutex mutex_;
    korvil::KcpEndpoint endpoint_;
    std::shared_ptr<korvil::KcpConnection> connection_;
    Bytes outgoing_;
    /// The socket had no room for `outgoing_`.
    bool blocked_ = false;
    Instant io_wakes_at_ = Instant::min();
    std::optional<Instant> linger_until_;
    bool aborted_ = false;

    rt::WaitList io_task_;
    rt::WaitList opening_;
    rt::WaitList readers_;
    rt::WaitList writers_;
};

}  // namespace kelvoran::kcp
