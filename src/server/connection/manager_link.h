// A connection's line to the connection manager, which shows it to the local user and brings back their decisions.
#pragma once

#include "ipc/data.h"
#include "rt/channel.h"
#include "rt/notifier.h"

namespace kelvoran::server {

class ManagerLink {
public:
    /// Begins to dial in the background, starting the manager if need be. Later calls do nothing.
    void start();

    /// Never waits. What is sent before the line stands is kept for it, and what is sent last outlives this object.
    void send(ipc::Data data) const { outbound_.sender.send(std::move(data)); }

    /// Never finishes: a connection carries on when its manager has gone.
    rt::Receiver<ipc::Data>& commands() { return inbound_.receiver; }

    bool is_idle() const { return outbound_.sender.size() == 0; }
    /// So much waits for the manager that an upload must pause. `progress` says when to ask again.
    bool is_backed_up() const { return outbound_.sender.size() >= MAX_BACKLOG; }
    rt::Notifier& progress() { return *progress_; }

private:
    static constexpr std::size_t MAX_BACKLOG = 64;

    std::shared_ptr<rt::Notifier> progress_ = std::make_shared<rt::Notifier>();
    rt::Channel<ipc::Data> outbound_ = rt::unbounded_channel<ipc::Data>();
    rt::Channel<ipc::Data> inbound_ = rt::unbounded_channel<ipc::Data>();
    bool started_ = false;
};

}  // namespace kelvoran::server
