#include "server/connection/manager_link.h"

#include "common/run_me.h"
#include "ipc/channels.h"
#include "ipc/connection.h"
#include "platform/login_session.h"
#include "rt/blocking.h"
#include "server/child_processes.h"
#include "server/live_connections.h"

namespace kelvoran::server {
namespace {

using ipc::ConnectionTmpl;
using ipc::Data;

constexpr int DIAL_ATTEMPTS = 20;
constexpr auto DIAL_PAUSE = 300ms;

/// How a link ends when nothing is wrong: its connection is over.
constexpr char EXPECTED[] = "expected";

Task<Result<ConnectionTmpl>> reach_manager() {
    if (auto manager = co_await ipc::connect(ipc::TIMEOUT, ipc::CM_CHANNEL)) co_return manager;
    LOG_DEBUG("Start cm");
    const auto child = CO_TRY(co_await rt::blocking([] { return run_me({"--cm"}); }));
    reap_when_done(child);
    for (int attempt = 0; attempt < DIAL_ATTEMPTS; ++attempt) {
        co_await rt::sleep(DIAL_PAUSE);
        if (auto manager = co_await ipc::connect(ipc::TIMEOUT, ipc::CM_CHANNEL)) co_return manager;
    }
    co_return fail("Failed to connect to connection manager");
}

Task<Result<>> pass_to_manager(ConnectionTmpl& manager, std::optional<Data> data) {
    if (!data) co_return fail(EXPECTED);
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

Task<Result<>> relay(rt::Receiver<Data>& outbound, const rt::Sender<Data>& commands) {
    // There is no manager, and nobody to ask, until somebody has logged in at the console.
    while (co_await rt::blocking(platform::is_prelogin)) {
        if (commands.is_closed()) co_return fail(EXPECTED);
        co_await rt::sleep(1s);
    }
    auto manager = CO_TRY(co_await reach_manager());
    while (true) {
        CO_TRY(co_await rt::select(
            rt::on(outbound, [&](std::optional<Data> data) { return pass_to_manager(manager, std::move(data)); }),
            rt::on(manager,
                   [&](ipc::Received data) { return pass_to_connection(manager, std::move(data), commands); })));
    }
}

Task<> run_link(rt::Receiver<Data> outbound, rt::Sender<Data> commands) {
    const auto outcome = co_await relay(outbound, commands);
    LOG_WARN("ipc to connection manager exit: {}", outcome.error());
}

}  // namespace

void ManagerLink::start() {
    if (!std::exchange(started_, true)) rt::spawn(run_link(std::move(outbound_.receiver), inbound_.sender));
}

}  // namespace kelvoran::server
