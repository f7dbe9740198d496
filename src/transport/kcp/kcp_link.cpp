#include "transport/kcp/kcp_link.h"

#include "rt/log_throttle.h"

namespace kelvoran::kcp {
namespace {

using korvil::KcpConnectionFSM;
using vadro_common::Attempt;

/// Datagrams for one hold of the lock, in each direction: a large frame must not keep a keystroke waiting.
constexpr int BATCH = 32;
/// Room for a whole window, which a key frame fills in one burst. The system may grant less.
constexpr int RECEIVE_BUFFER_SIZE = 2 << 20;
constexpr auto LINGER = 3s;

constinit rt::LogThrottle send_errors{5s};
constinit rt::LogThrottle recv_errors{5s};

}  // namespace

KcpLink::KcpLink(SharedSocket socket, const korvil::KcpConfig& config)
    : socket_(std::move(socket)), endpoint_(config, Clock::now()) {
    vadro_common::set_socket_option(socket_->fd(), SOL_SOCKET, SO_RCVBUF, RECEIVE_BUFFER_SIZE);
}

void KcpLink::connect() {
    const std::scoped_lock lock(mutex_);
    connection_ = endpoint_.connect(Clock::now());
    transmit_and_reschedule();
}

void KcpLink::feed(ByteView datagram) {
    const std::scoped_lock lock(mutex_);
    endpoint_.input(datagram, Clock::now());
    transmit_and_reschedule();
}

Task<> KcpLink::kcp_io(std::shared_ptr<KcpLink> link) {
    for (Pass pass; (pass = link->run_pass()) != Pass::Ended;) {
        co_await (pass == Pass::SocketFailed ? rt::sleep(PAUSE_AFTER_ERROR) : link->wait_for_work());
    }
    LOG_DEBUG("KCP io loop received stop signal");
}

KcpLink::Pass KcpLink::run_pass() {
    const std::scoped_lock lock(mutex_);
    if (aborted_) return Pass::Ended;
    const auto received = receive();
    if (!connection_) connection_ = endpoint_.accept(Clock::now());
    transmit();
    wake_users();

    const bool is_open = connection_ && connection_->fsm() != KcpConnectionFSM::Closed;
    if (linger_until_ && (!is_open || Clock::now() >= *linger_until_)) return Pass::Ended;
    if (received) return Pass::Done;
    if (const auto count = recv_errors.due()) {
        LOG_DEBUG("KCP recv error x{} (treated as loss), last: {}", *count, received.error());
    }
    return Pass::SocketFailed;
}

/// Ends at the first wake-up, whatever its cause.
Task<> KcpLink::wait_for_work() {
    bool watched = false;
    co_await vadro_common::keep_trying([&] { return watched ? std::optional(rt::Tick{}) : std::nullopt; },
                                       [&](const rt::Waker& waker) {
                                           watched = true;
                                           watch_for_work(waker);
                                       });
}

void KcpLink::watch_for_work(const rt::Waker& waker) {
    const std::scoped_lock lock(mutex_);
    io_task_.add(waker);
    io_wakes_at_ = next_wakeup();
    if (io_wakes_at_ <= Clock::now()) return waker.wake();
    waker.wake_at(io_wakes_at_);
    socket_->watch(waker);
    if (blocked_) socket_->watch_writable(waker);
}

Instant KcpLink::next_wakeup() const {
    const auto wakeup = blocked_ ? Instant::max() : endpoint_.next_wakeup();
    return std::min(wakeup, linger_until_.value_or(Instant::max()));
}

Result<> KcpLink::receive() {
    DatagramBuffer buffer;
    for (int count = 0; count < BATCH; ++count) {
        const auto datagram = receive_datagram(socket_, buffer);
        if (!datagram) break;
        endpoint_.input(TRY(*datagram), Clock::now());
    }
    return ok();
}

void KcpLink::transmit() {
    for (int count = 0; count < BATCH && (blocked_ || endpoint_.output(outgoing_, Clock::now())); ++count) {
        const auto sent = send_datagram(socket_, outgoing_);
        blocked_ = !sent;
        if (blocked_) return;
        if (const auto errors = *sent ? std::nullopt : send_errors.due()) {
            LOG_DEBUG("KCP send error x{} (treated as loss), last: {}", *errors, sent->error());
        }
    }
}

/// For callers other than the I/O task, which may have to take over, or wake sooner than it had planned.
void KcpLink::transmit_and_reschedule() {
    if (blocked_) return;
    transmit();
    if (blocked_ || next_wakeup() < io_wakes_at_) io_task_.wake_all();
}

void KcpLink::wake_users() {
    if (!connection_) return;
    if (connection_->fsm() != KcpConnectionFSM::SynSent) opening_.wake_all();
    if (connection_->is_readable()) readers_.wake_all();
    if (connection_->is_writable()) writers_.wake_all();
}

Attempt<> KcpLink::opened() const {
    const std::scoped_lock lock(mutex_);
    if (!connection_ || connection_->fsm() == KcpConnectionFSM::SynSent) return std::nullopt;
    return connection_->has_opened() ? ok() : fail("connect failed");
}

void KcpLink::watch_opened(const rt::Waker& waker) {
    opening_.add(waker);
    if (opened()) waker.wake();
}

Attempt<std::size_t> KcpLink::read(std::span<char> into) {
    const std::scoped_lock lock(mutex_);
    const auto size = TRY(connection_->read(into));
    if (size == 0) return std::nullopt;
    // The peer may be waiting for the room that this has made.
    transmit_and_reschedule();
    return size;
}

Attempt<std::size_t> KcpLink::write(std::span<const ByteView> parts) {
    const std::scoped_lock lock(mutex_);
    std::size_t total = 0;
    for (const auto part : parts) {
        const auto taken = TRY(connection_->write(part));
        total += taken;
        if (taken < part.size()) break;
    }
    if (total == 0) return std::nullopt;
    transmit_and_reschedule();
    return total;
}

void KcpLink::watch_readable(const rt::Waker& waker) {
    const std::scoped_lock lock(mutex_);
    connection_->is_readable() ? waker.wake() : readers_.add(waker);
}

void KcpLink::watch_writable(const rt::Waker& waker) {
    const std::scoped_lock lock(mutex_);
    connection_->is_writable() ? waker.wake() : writers_.add(waker);
}

Instant KcpLink::last_packet_at() const {
    const std::scoped_lock lock(mutex_);
    return connection_->last_packet_at();
}

void KcpLink::abort() {
    const std::scoped_lock lock(mutex_);
    aborted_ = true;
    io_task_.wake_all();
}

void KcpLink::close() {
    const std::scoped_lock lock(mutex_);
    const bool is_open = connection_ && connection_->has_opened() && connection_->fsm() != KcpConnectionFSM::Closed;
    if (connection_) connection_->shutdown();
    linger_until_ = Clock::now() + (is_open ? LINGER : 0s);
    io_task_.wake_all();
}

}  // namespace kelvoran::kcp
