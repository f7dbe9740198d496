#include "server/connection/tunnel.h"

#include "server/connection/access/scope.h"
#include "server/descriptor_reserve.h"
#include "server/login/recent_sessions.h"
#include "transport/tunnel/splice.h"
#include "vadro_common/net/tcp.h"

namespace kelvoran::server {
namespace {

using ipc::Data;
using tunnel::PortForwardMux;
using vadro_common::Stream;

constexpr auto CONNECT_TIMEOUT = 3s;

Task<Result<Stream>> connect_to(std::string address) {
    if (address.contains('\0')) co_return fail("invalid socket address");
    auto target = CO_TRY(vadro_common::parse_target(address));
    auto connected = CO_TRY(co_await vadro_common::connect_any(std::move(target)));
    co_return std::move(connected).into_stream();
}

Task<> carry_bytes(ConnectionContext& context) {
    const Error reason = co_await tunnel::splice(context.link.stream(), *context.port_forward_socket);
    context.close({reason.message(), ScreenLock::Never});
}

Task<> await_order_to_close(ConnectionContext& context, rt::Receiver<management::ConnIds>& disconnect_orders) {
    const auto on_command = [&](std::optional<Data> command) {
        if (command->is<Data::Close>()) {
            context.close({"Close requested from connection manager", ScreenLock::Never});
        } else if (const auto* failure = command->get_if<Data::CmErr>()) {
            LOG_ERROR("Connection manager error: {}", failure->error);
            context.close({failure->error, ScreenLock::Never});
        }
    };
    const auto on_order = [&](std::optional<management::ConnIds> ids) {
        if (std::ranges::count(*ids, context.id()) > 0) {
            context.close({"Closed manually by the web console", ScreenLock::Never});
        }
    };
    while (!context.ending) {
        co_await rt::select(rt::on(context.manager.commands(), on_command), rt::on(disconnect_orders, on_order));
    }
}

}  // namespace

Task<Result<Stream>> connect_port_forward_target(vadro::PortForward target) {
    const auto [address, is_rdp] = normalize_port_forward_target(target);
    CO_TRY(check_room_for_peer("tunnel"));
    auto socket = co_await rt::timeout(CONNECT_TIMEOUT, connect_to(address));
    if (socket) {
        // Many may have been under way at once, each of them let through while there was room.
        CO_TRY(check_room_for_peer("tunnel"));
        co_return socket;
    }
    LOG_WARN("Port forward connect {} for {}: {}", socket.error().is_elapsed() ? "timed out" : "failed", address,
             socket.error());
    co_return fail("Failed to access remote {}. Please make sure it is reachable/open.", is_rdp ? "RDP" : address);
}

Task<> forward_plainly(ConnectionContext& context, rt::Receiver<management::ConnIds>& disconnect_orders) {
    LOG_INFO("Running port forwarding loop");
    co_await context.link.flush();
    co_await rt::first_of(carry_bytes(context), await_order_to_close(context, disconnect_orders));
    context.port_forward_socket.reset();
    check_remove_session(context.id(), context.session_key());
}

MuxTunnel::MuxTunnel(ConnectionContext& context) : context_(context) {
    context.link.stream().set_max_packet_length(tunnel::MAX_PACKET_LENGTH);
}

void MuxTunnel::handle_port_forward_channel(tunnel::Frame& frame) {
    auto answer = frame.has_open() ? on_open(frame.open()) : mux_.on_frame(frame);
    if (answer) context_.send(tunnel::message_of(std::move(*answer)));
}

std::optional<tunnel::Frame> MuxTunnel::on_open(const vadro::PortForwardOpen& request) {
    if (!permission(Right::Tunnel, context_.arrival.control_permissions)) {
        return PortForwardMux::refusal(request.channel_id(), "No permission of IP tunneling");
    }
    vadro::PortForward asked;
    asked.set_host(request.host());
    asked.set_port(request.port());
    const vadro::PortForward& authorized = context_.lr.port_forward();
    if (normalize_port_forward_target(asked).address != normalize_port_forward_target(authorized).address) {
        return PortForwardMux::refusal(request.channel_id(), "Port forward target not authorized");
    }
    return mux_.accept(request, connect_port_forward_target(authorized));
}

}  // namespace kelvoran::server
