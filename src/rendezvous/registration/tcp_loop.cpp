#include "common/server_link.h"
#include "common/throttled_interval.h"
#include "rendezvous/registration/loops.h"
#include "rendezvous/registration/registrar.h"
#include "rt/blocking.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::rendezvous {
namespace {

using vadro_common::Received;
using vadro_common::Stream;

constexpr auto KEY_RETRY = 15s;

class TcpLoop {
public:
    TcpLoop(RendezvousMediator mediator, Stream link) : mediator_(std::move(mediator)), link_(std::move(link)) {}

    Task<Result<>> run() {
        ThrottledInterval timer(REGISTRATION_TICK);
        while (true) {
            CO_TRY(co_await rt::select(rt::on(link_, [this](Received packet) { return receive(std::move(packet)); }),
                                       rt::on(timer, [this](Instant now) { return tick(now); })));
        }
    }

private:
    Task<Result<>> receive(Received packet) {
        auto message = CO_TRY(co_await keep_alive_.receive(link_, std::move(packet)));
        co_return co_await send(co_await mediator_.handle_resp(std::move(message), [this] { return note_answer(); }));
    }

    Task<> note_answer() const {
        return mediator_.report_latency(last_sent_at_ ? rt::to_micros(Clock::now() - *last_sent_at_) : 0);
    }

    Task<Result<>> tick(Instant now) {
        if (keep_alive_.has_expired(now)) co_return fail("Rendezvous connection is timeout");
        if (is_key_confirmed(mediator_) || (last_sent_at_ && now - *last_sent_at_ < KEY_RETRY)) co_return ok();
        CO_TRY(co_await send(co_await rt::blocking([now] { return registrar().register_pk(now); })));
        last_sent_at_ = now;
        co_return ok();
    }

    Task<Result<>> send(std::optional<vadro::RendezvousMessage> message) {
        if (!message) co_return ok();
        co_return co_await link_.send(*message);
    }

    RendezvousMediator mediator_;
    Stream link_;
    KeepAlive keep_alive_{Clock::now()};
    std::optional<Instant> last_sent_at_;
};

}  // namespace

Task<Result<>> start_tcp(RendezvousMediator mediator) {
    LOG_INFO("start tcp: {}", vadro_common::check_ws(mediator.host));
    auto link = CO_TRY(co_await dial_server(mediator.host));
    CO_TRY(co_await secure_tcp(link, get_key(), Secrecy::Preferred));
    mediator.ipv4 = link.local_addr().is_ipv4();
    // The server learns whose link this is from the key alone, so each new link must register it again.
    co_await rt::blocking([&] { vadro_common::config::Config::set_host_key_confirmed(mediator.host_prefix, false); });

    TcpLoop loop(std::move(mediator), std::move(link));
    co_return co_await loop.run();
}

}  // namespace kelvoran::rendezvous
