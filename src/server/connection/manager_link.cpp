#include "server/connection/manager_link.h"

#include "ipc/channels.h"
#include "ipc/connection.h"
#include "platform/login_session.h"
#include "rt/blocking.h"
#include "rt/exceptions.h"
#include "server/child_processes.h"
#include "server/live_connections.h"

namespace kelvoran::server {
namespace {

using ipc::ConnectionTmpl;
using ipc::Data;

/// How a link ends when nothing is wrong: its connection is over.
constexpr char EXPECTED[] = "expected";

Task<Result<ConnectionTmpl>> reach_manager() {
    if (auto manager = co_await reach_helper(ipc::CM_CHANNEL, "--cm")) co_return manager;
    co_return fail("Failed to connect to connection manager");
}

/// How a link ends. The manager hangs up once the connection has said goodbye, and that is as ordinary as the
/// connection going.
struct Farewell {
    bool said = false;

    bool is_ordinary(const Error& end) const { return said || end.message() == EXPECTED; }
};

Task<Result<>> pass_to_manager(ConnectionTmpl& manager, std::optional<Data> data, Farewell& farewell) {
    if (!data) co_return fail(EXPECTED);
    if (data->is<Data::Close>() || data->is<Data::Disconnected>()) farewell.said = true;
    co_return co_await manager.send_with_block(std::move(*data));
}

Task<Result<>> pass_to_connection(ConnectionTmpl& manager, ipc::Received received, const rt::Sender<Data>& commands) {
    auto data = CO_TRY(std::move(received));
    if (!data) co_return ok();
    if (data->is<Data::ClickTime>()) co_return co_await manager.send(Data::ClickTime{.time = LAST_CLICK_TIME});
    CO_TRY(co_await manager.receive_block(*data));
    // Should the connection be gone, its last words are still to be delivered.
    commands.send(std::move(*data));
    co_return ok();
}

Task<Result<>> relay(rt::Receiver<Data>& outbound, const rt::Sender<Data>& commands, rt::Notifier& progress,
                     Farewell& farewell) {
    // There is no manager, and nobody to ask, until somebody has logged in at the console.
    while (co_await rt::blocking(platform::is_prelogin)) {
        if (commands.is_closed()) co_return fail(EXPECTED);
        co_await rt::sleep(1s);
    }
    auto manager = CO_TRY(co_await reach_manager());
    while (true) {
        CO_TRY(co_await rt::select(
            rt::on(outbound,
                   [&](std::optional<Data> data) { return pass_to_manager(manager, std::move(data), farewell); }),
            rt::on(manager,
                   [&](ipc::Received data) { return pass_to_connection(manager, std::move(data), commands); })));
        progress.notify();
    }
}

/// Whatever is thrown, a failed allocation above all, ends the link as a failure would, and is told as one.
Task<Result<>> relay_guarded(rt::Receiver<Data>& outbound, const rt::Sender<Data>& commands, rt::Notifier& progress,
                             Farewell& farewell) {
    std::exception_ptr thrown;
    try {
        co_return co_await relay(outbound, commands, progress, farewell);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (rt::is_cancellation(thrown)) std::rethrow_exception(thrown);
    co_return fail(rt::describe(thrown));
}

Task<> run_link(rt::Receiver<Data> outbound, rt::Sender<Data> commands, std::shared_ptr<rt::Notifier> progress) {
    Farewell farewell;
    const auto outcome = co_await relay_guarded(outbound, commands, *progress, farewell);
    const auto level = farewell.is_ordinary(outcome.error()) ? rt::log::Level::Info : rt::log::Level::Warn;
    LOG_AT(level, "ipc to connection manager exit: {}", outcome.error());
}

}  // namespace

void ManagerLink::start() {
    if (!std::exchange(started_, true)) rt::spawn(run_link(std::move(outbound_.receiver), inbound_.sender, progress_));
}

}  // namespace kelvoran::server
