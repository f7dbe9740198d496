// A connection's dealings with privacy mode, which one connection at a time can own.
#pragma once

#include <string>

#include "server/connection/context.h"

namespace kelvoran::server {

class Privacy {
public:
    explicit Privacy(ConnectionContext& context) : context_(context) {}
    Privacy(const Privacy&) = delete;
    Privacy& operator=(const Privacy&) = delete;
    /// Blocks while it gives the screens back, if this connection has them.
    ~Privacy();

    /// Answers the peer, whatever happens. Turning it on closes every other session that controls the desktop.
    Task<> toggle(bool on, std::string impl_key);

    /// Before the local user takes the permission away. False when privacy mode is stuck on.
    Task<bool> give_up();

    /// Tells the peer how privacy mode went off elsewhere.
    void on_turned_off(const ipc::Data::PrivacyModeState& news);

    /// Another connection has turned it on: tells the peer and closes.
    void on_displaced();

private:
    using State = vadro::BackNotification::PrivacyModeState;

    bool is_owner() const;
    Task<> turn_on(std::string impl_key);
    Task<bool> turn_off(std::string impl_key, State on_success);
    void reply(State state, std::string impl_key, std::string details = {});

    ConnectionContext& context_;
};

}  // namespace kelvoran::server
