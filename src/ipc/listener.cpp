#include "ipc/listener.h"

#include <sys/socket.h>

#include "ipc/socket/socket_folder.h"
#include "ipc/socket/unix_socket.h"

namespace kelvoran::ipc {
namespace {

// A connection that could not be accepted, say for want of descriptors, stays in the backlog and fails again at once.
constexpr auto ACCEPT_ERROR_PAUSE = 100ms;

Task<bool> answers_as_the_service(ConnectionTmpl& connection) {
    if (!co_await connection.send(Data::SyncConfig{})) co_return false;
    const auto reply = (co_await connection.next_timeout(TIMEOUT)).value_or(std::nullopt);
    if (!reply) co_return false;
    const auto* sync = reply->get_if<Data::SyncConfig>();
    co_return sync ? sync->records.has_value() : reply->is<Data::SecurityConfigError>();
}

Task<bool> probe_existing_listener(const std::string& postfix) {
    auto connection = co_await connect(TIMEOUT, postfix);
    // Only a full backlog makes a dial run out of time, and only a live listener has one.
    if (!connection) co_return connection.error().is_elapsed();
    if (postfix == SERVICE_CHANNEL) co_return co_await answers_as_the_service(*connection);
    co_return true;
}

}  // namespace

Task<Result<ConnectionTmpl>> Listener::accept() {
    const auto accepted = co_await vadro_common::keep_trying(
        [this] { return vadro_common::attempted(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)); },
        [this](const rt::Waker& waker) { socket_.watch_readable(waker); });
    if (accepted) co_return ConnectionTmpl(rt::Fd(static_cast<int>(*accepted)));
    co_await rt::sleep(ACCEPT_ERROR_PAUSE);
    co_return fail(accepted.error());
}

Task<Result<Listener>> new_listener(std::string postfix) {
    const auto folder = CO_TRY(SocketFolder::prepare(postfix));
    const std::string& path = folder.socket_path().native();

    // A live listener keeps its socket file, and that is what makes the bind fail.
    if (!co_await probe_existing_listener(postfix)) CO_TRY(folder.clear_leftovers());
    auto socket = listen_on_socket(path);
    if (!socket) {
        LOG_ERROR("Failed to start ipc{} server at path {}: {}", postfix, path, socket.error());
        co_return fail(socket.error());
    }

    if (postfix == SERVICE_CHANNEL) {
        LOG_INFO("Started protected ipc service server: postfix={}", postfix);
    } else {
        LOG_INFO("Started ipc{} server at path: {}", postfix, path);
    }
    CO_TRY(folder.restrict_socket());
    folder.write_pid_file();
    co_return Listener(std::move(*socket));
}

}  // namespace kelvoran::ipc
