#include "ipc/main_channel/serve.h"

#include "ipc/codec.h"
#include "ipc/main_channel/handler.h"
#include "ipc/main_channel/peer_check.h"
#include "platform/login_session.h"
#include "rt/blocking.h"
#include "rt/text.h"

namespace kelvoran::ipc {
namespace {

Task<bool> admits(const std::string& postfix, const ConnectionTmpl& connection) {
    if (!is_protected(postfix)) co_return true;
    const Peer peer{.uid = connection.peer_uid(), .pid = connection.peer_pid()};
    co_return co_await rt::blocking([&] {
        const auto console_uid = rt::parse<std::uint32_t>(platform::get_active_user(platform::UserField::Id));
        return is_authorized_peer(postfix, peer, console_uid);
    });
}

/// The service's channel carries configuration sync and nothing else.
bool is_fit_for_service(const std::optional<Data>& message, const ConnectionTmpl& connection) {
    if (!message) return false;
    if (message->is<Data::SyncConfig>()) return true;
    LOG_WARN("Rejected non-sync data on protected _service IPC channel: postfix={}, data_kind={}, peer_uid={}",
             SERVICE_CHANNEL, member_name(*message), describe_id(connection.peer_uid()));
    return false;
}

Task<> serve_connection(ConnectionTmpl connection, std::string postfix, std::shared_ptr<const HostHooks> hooks) {
    while (true) {
        auto message = co_await connection.next();
        if (!message) {
            LOG_TRACE("ipc '{}' connection closed: {}", postfix, message.error());
            co_return;
        }
        if (postfix == SERVICE_CHANNEL && !is_fit_for_service(*message, connection)) co_return;
        if (*message) co_await handle(std::move(**message), connection, *hooks);
    }
}

}  // namespace

Task<Error> start(std::string postfix, HostHooks hooks) {
    auto listener = co_await new_listener(postfix);
    if (!listener) co_return listener.error();
    co_await start_with_listener(std::move(*listener), std::move(postfix), std::move(hooks));
    std::unreachable();
}

Task<> start_with_listener(Listener listener, std::string postfix, HostHooks hooks) {
    const auto strand = co_await rt::this_strand;
    const auto shared_hooks = std::make_shared<const HostHooks>(std::move(hooks));
    while (true) {
        auto connection = co_await listener.accept();
        if (!connection) {
            LOG_ERROR("Couldn't get client: {}", connection.error());
        } else if (co_await admits(postfix, *connection)) {
            rt::spawn(strand, serve_connection(std::move(*connection), postfix, shared_hooks));
        }
    }
}

}  // namespace kelvoran::ipc
