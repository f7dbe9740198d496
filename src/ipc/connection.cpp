#include "ipc/connection.h"

#include "ipc/codec.h"
#include "ipc/socket/framed_socket.h"
#include "ipc/socket/unix_socket.h"
#include "platform/process.h"

namespace kelvoran::ipc {
namespace {

constexpr auto FULL_BACKLOG_PAUSE = 10ms;

/// The bytes that travel beside the message, if it is a file block.
Bytes* block_of(Data& data) {
    if (auto* block = data.get_if<Data::FileBlockFromCM>()) return &block->data;
    auto* request = data.get_if<FS>();
    auto* block = request ? request->get_if<FS::WriteBlock>() : nullptr;
    return block ? &block->data : nullptr;
}

Task<Result<>> flush_if_queued(FramedSocket& socket, Result<> queued) {
    CO_TRY(std::move(queued));
    co_return co_await socket.flush();
}

}  // namespace

ConnectionTmpl::ConnectionTmpl(rt::Fd socket) : socket_(std::make_unique<FramedSocket>(std::move(socket))) {}

ConnectionTmpl::ConnectionTmpl(ConnectionTmpl&&) noexcept = default;
ConnectionTmpl& ConnectionTmpl::operator=(ConnectionTmpl&&) noexcept = default;
ConnectionTmpl::~ConnectionTmpl() = default;

Task<Result<>> ConnectionTmpl::send(const Data& data) {
    return send_raw(encode(data));
}

Task<Result<>> ConnectionTmpl::send_raw(ByteView bytes) {
    return flush_if_queued(*socket_, socket_->queue(bytes));
}

Task<Result<>> ConnectionTmpl::send_with_block(Data data) {
    Bytes* const block = block_of(data);
    if (!block) co_return co_await send(data);
    const Bytes bytes = std::exchange(*block, {});
    CO_TRY(socket_->queue(encode(data)));
    co_return co_await send_raw(bytes);
}

Task<Received> ConnectionTmpl::next() {
    return rt::next(*this);
}

Task<Received> ConnectionTmpl::next_timeout(Duration limit) {
    return rt::timeout(limit, next());
}

Task<Result<Bytes>> ConnectionTmpl::next_raw() {
    const auto frame = co_await rt::next(*socket_);
    if (!frame) co_return fail(reset_by_the_peer());
    co_return Bytes(*frame);
}

Task<Result<>> ConnectionTmpl::receive_block(Data& data) {
    if (Bytes* const block = block_of(data)) *block = CO_TRY(co_await next_raw());
    co_return ok();
}

std::optional<std::uint32_t> ConnectionTmpl::peer_uid() const {
    const auto peer = platform::peer_credentials(socket_->descriptor());
    return peer ? std::optional(peer->uid) : std::nullopt;
}

std::optional<std::int32_t> ConnectionTmpl::peer_pid() const {
    const auto peer = platform::peer_credentials(socket_->descriptor());
    return peer ? peer->pid : std::nullopt;
}

std::optional<Received> ConnectionTmpl::take() {
    const auto frame = socket_->take();
    if (!frame) return std::nullopt;
    return *frame ? Received(decode(**frame)) : Received(fail(frame->error()));
}

void ConnectionTmpl::watch(const rt::Waker& waker) {
    socket_->watch(waker);
}

Task<Result<ConnectionTmpl>> connect(Duration limit, std::string postfix) {
    const std::string path = vadro_common::config::Config::ipc_path(postfix);
    auto connection = CO_TRY(co_await connect_with_path(path, limit));
    // Anyone can make the folder in /tmp before we do, and would then be believed about proxies and options.
    const auto listener = connection.peer_uid();
    if (!is_protected(postfix) && listener != ::geteuid() && listener != 0u) {
        co_return fail(rt::os_error(EACCES).context(fmt::format("ipc listener at {} belongs to another user", path)));
    }
    co_return connection;
}

Task<Result<ConnectionTmpl>> connect_with_path(std::string path, Duration limit) {
    const Instant deadline = Clock::now() + limit;
    while (true) {
        auto socket = dial_socket(path);
        if (socket) co_return ConnectionTmpl(std::move(*socket));
        // A Unix socket offers no way to wait for room in a backlog.
        if (!socket.error().is(std::errc::resource_unavailable_try_again)) co_return fail(socket.error());
        if (Clock::now() >= deadline) co_return fail(Error::elapsed());
        co_await rt::sleep_until(std::min(deadline, Clock::now() + FULL_BACKLOG_PAUSE));
    }
}

}  // namespace kelvoran::ipc
