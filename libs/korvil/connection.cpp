#include "korvil/connection.h"

namespace korvil {
namespace {

using enum KcpConnectionFSM;

rt::Failure stream_closed() {
    return fail(Error("stream closed", std::make_error_code(std::errc::broken_pipe)));
}

}  // namespace

Result<std::size_t> KcpConnection::read(std::span<char> into) {
    if (!initial_payload_.empty()) {
        const auto size = initial_payload_.copy(into.data(), into.size());
        initial_payload_.erase(0, size);
        return size;
    }
    if (kcp_ && kcp_->is_readable()) return kcp_->read(into);
    if (!is_receiving()) return stream_closed();
    return 0;
}

bool KcpConnection::is_readable() const {
    return !initial_payload_.empty() || (kcp_ && kcp_->is_readable()) || !is_receiving();
}

Result<std::size_t> KcpConnection::write(ByteView bytes) {
    if (shut_down_ || !is_sending()) return stream_closed();
    return kcp_->write(bytes);
}

bool KcpConnection::is_writable() const {
    return shut_down_ || !is_sending() || kcp_->is_writable();
}

bool KcpConnection::is_receiving() const {
    return fsm_ != PeerClosed && fsm_ != Closed;
}

bool KcpConnection::is_sending() const {
    return kcp_ && (fsm_ == Established || fsm_ == PeerClosed);
}

bool KcpConnection::is_fin_due() const {
    return shut_down_ && is_sending() && kcp_->is_flushed();
}

}  // namespace korvil
