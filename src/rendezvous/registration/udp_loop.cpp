#include "common/server_link.h"
#include "common/throttled_interval.h"
#include "rendezvous/registration/loops.h"
#include "rendezvous/registration/registrar.h"
#include "rendezvous/registration/udp_schedule.h"
#include "rt/blocking.h"
#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/wire.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using vadro::RendezvousMessage;
using vadro_common::Datagram;
using vadro_common::UdpRoute;

UdpSchedule::Retries retries() {
    const bool custom = !config::Config::get_option(config::keys::CUSTOM_RENDEZVOUS_SERVER).empty();
    return custom ? UdpSchedule::Retries::Steady : UdpSchedule::Retries::BackOff;
}

class UdpLoop {
public:
    UdpLoop(RendezvousMediator mediator, UdpRoute route) : mediator_(std::move(mediator)), route_(std::move(route)) {
        note_family();
    }

    Task<Result<>> run() {
        ThrottledInterval timer(REGISTRATION_TICK);
        while (true) {
            CO_TRY(co_await rt::select(
                rt::on(route_.socket, [this](Result<Datagram> datagram) { return receive(std::move(datagram)); }),
                rt::on(timer, [this](Instant now) { return tick(now); })));
        }
    }

private:
    /// Nothing when the server is a name that a proxy resolves.
    const SocketAddr* server_address() const { return std::get_if<SocketAddr>(&route_.server); }

    void note_family() { mediator_.ipv4 = !server_address() || server_address()->is_ipv4(); }

    Task<Result<>> receive(Result<Datagram> datagram) {
        if (!datagram) co_return fail("Failed to receive next: {}", datagram.error());
        // Whoever is obeyed here can replace the device's id, or name a relay for the host to dial.
        if (server_address() && datagram->from != route_.server) {
            LOG_THROTTLED(DEBUG, 60s, "Ignored a datagram from {}", vadro_common::to_string(datagram->from));
            co_return ok();
        }
        auto message = vadro_common::parse_from_bytes<RendezvousMessage>(datagram->bytes);
        if (!message) {
            LOG_DEBUG("Non-protobuf message bytes received: {}", rt::to_hex(datagram->bytes));
            co_return ok();
        }
        co_return co_await send(co_await mediator_.handle_resp(std::move(*message), [this] { return note_answer(); }));
    }

    Task<> note_answer() {
        if (const auto latency = schedule_.on_answer(Clock::now())) co_await mediator_.report_latency(*latency);
    }

    Task<Result<>> tick(Instant now) {
        if (registrar().is_waiting_for_deployment(now)) co_return ok();
        const auto due = schedule_.tick(now, retries());
        if (!due) co_return ok();
        if (due->latency) co_await mediator_.report_latency(*due->latency);
        if (due->resolve_again) CO_TRY(co_await rebind());
        co_return co_await send(co_await rt::blocking([&] { return registrar().register_peer(mediator_, now); }));
    }

    Task<Result<>> rebind() {
        auto route = CO_TRY(co_await vadro_common::rebind_udp_for(mediator_.host));
        if (route) route_ = std::move(*route);
        note_family();
        co_return ok();
    }

    Task<Result<>> send(std::optional<RendezvousMessage> message) const {
        if (!message) co_return ok();
        co_return co_await route_.socket.send(*message, route_.server);
    }

    RendezvousMediator mediator_;
    UdpRoute route_;
    UdpSchedule schedule_{Clock::now()};
};

}  // namespace

Task<Result<>> start_udp(RendezvousMediator mediator) {
    LOG_INFO("start udp: {}", mediator.host);
    auto route = CO_TRY(co_await vadro_common::new_udp_for(mediator.host, CONNECT_TIMEOUT));
    UdpLoop loop(std::move(mediator), std::move(route));
    co_return co_await loop.run();
}

}  // namespace kelvoran::rendezvous
