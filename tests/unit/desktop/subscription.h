// A connection's end of a host service.
#pragma once

#include <stdexcept>

#include "base/message.h"
#include "server/input/services.h"

/// A service that is stopped with the test.
struct Running {
    explicit Running(std::unique_ptr<kelvoran::server::Service> started) : service(std::move(started)) {}
    ~Running() { service->join(); }

    std::unique_ptr<kelvoran::server::Service> service;
};

class Subscription {
public:
    Subscription(const Running& running, std::int32_t id) {
        running.service->on_subscribe({id, std::move(channel_.sender)});
    }

    /// Throws when nothing comes.
    vadro::Message next() {
        const auto outgoing = channel_.receiver.blocking_recv_for(30s);
        if (!outgoing) throw std::runtime_error("the service sent nothing");
        return *outgoing->message;
    }

    bool has_more() const { return channel_.receiver.size() > 0; }

private:
    rt::Channel<kelvoran::server::Outgoing> channel_ = rt::unbounded_channel<kelvoran::server::Outgoing>();
};
