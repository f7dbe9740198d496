#include "client/port_forward/forwards.h"

#include <map>

#include "client/port_forward/listener.h"
#include "rt/job.h"
#include "rt/text.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;

constexpr int DEFAULT_RDP_PORT = 3389;

Task<> start_one_port_forward(std::shared_ptr<Session> session, data::AddPortForward forward,
                              rt::Receiver<Data> commands) {
    vadro::PortForward target;
    target.set_host(forward.remote_host);
    target.set_port(forward.remote_port);
    target.set_multiplex(get_local_option(keys::ENABLE_PORT_FORWARD_MUX) != "N");
    const auto served = co_await port_forward::listen(session, forward.local_port, std::move(target), commands);
    if (!served) {
        session->msgbox(
            MessageBox::error(fmt::format("Failed to listen on {}: {}", forward.local_port, served.error())));
    }
}

Task<> run_until_stopped(Task<> forward, std::shared_ptr<rt::Latch> stop, int local_port) {
    co_await rt::first_of(std::move(forward), stop->wait());
    LOG_INFO("port forward (:{}) exit", local_port);
}

class Forwards {
public:
    explicit Forwards(std::shared_ptr<Session> session) : session_(std::move(session)) {}

    /// Replaces a forward from the same port.
    Task<> add(data::AddPortForward forward) {
        const int port = forward.local_port;
        co_await remove(port);
        auto [sender, commands] = rt::unbounded_channel<Data>();
        Forward& added = by_port_[port];
        added.commands = std::move(sender);
        added.job = rt::Job<>(run_until_stopped(
            start_one_port_forward(session_, std::move(forward), std::move(commands)), added.stop, port));
    }

    /// The port is free when this ends.
    Task<> remove(int local_port) {
        auto removed = by_port_.extract(local_port);
        if (!removed) co_return;
        removed.mapped().stop->set();
        LOG_IF_FAILED(co_await rt::next(removed.mapped().job));
    }

    Task<> remove_all() {
        while (!by_port_.empty()) co_await remove(by_port_.begin()->first);
    }

    /// Any of them may be the one that is logging in.
    void tell_all(const Data& command) const {
        for (const auto& [port, forward] : by_port_) forward.commands.send(command);
    }

private:
    struct Forward {
        rt::Sender<Data> commands;
        std::shared_ptr<rt::Latch> stop = std::make_shared<rt::Latch>();
        rt::Job<> job;
    };

    const std::shared_ptr<Session> session_;
    std::map<int, Forward> by_port_;
};

bool is_usable(const data::AddPortForward& forward) {
    return forward.local_port >= 1 && forward.remote_port >= 1;
}

std::vector<data::AddPortForward> initial_forwards(const Session& session) {
    if (session.conn_type() == vadro::RDP) {
        const int port = rt::parse<int>(session.get_option("rdp_port")).value_or(DEFAULT_RDP_PORT);
        LOG_INFO("Remote rdp port: {}", port);
        // The host knows what this target means.
        return {{.remote_host = "RDP", .local_port = port}};
    }
    std::vector<data::AddPortForward> forwards;
    for (const auto login = session.login_config(); const PortForwardEntry& saved : login->config.port_forwards) {
        forwards.push_back({saved.remote_host, saved.local_port, saved.remote_port});
    }
    std::erase_if(forwards, std::not_fn(is_usable));
    return forwards;
}

}  // namespace

Task<> serve_port_forwards(std::shared_ptr<Session> session, Round& round) {
    Forwards forwards(session);
    for (auto& forward : initial_forwards(*session)) co_await forwards.add(std::move(forward));

    while (true) {
        const Data command = *co_await round.commands.recv();
        if (std::holds_alternative<data::Close>(command)) break;
        if (const auto* added = std::get_if<data::AddPortForward>(&command)) {
            if (is_usable(*added)) co_await forwards.add(*added);
        } else if (const auto* removed = std::get_if<data::RemovePortForward>(&command)) {
            co_await forwards.remove(removed->local_port);
        } else {
            forwards.tell_all(command);
        }
    }
    co_await forwards.remove_all();
}

}  // namespace kelvoran::client
