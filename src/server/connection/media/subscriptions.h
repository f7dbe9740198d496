// Keeps a connection subscribed to exactly those host services that its permissions and options allow.
#pragma once

#include "server/connection/context.h"

namespace kelvoran::server {

class Subscriptions {
public:
    explicit Subscriptions(ConnectionContext& context) : context_(context) {}
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;
    /// Leaves the registry and every service.
    ~Subscriptions() { context_.server->remove_connection(context_.id()); }

    /// Enters the registry. Only a session that controls the desktop is subscribed to anything here.
    void start();
    /// To be called whenever a permission, an option or the set of watched displays has changed.
    void refresh() const;
    void want_focus_report(bool wanted);
    /// A camera session has sound only during a call.
    void set_in_voice_call(bool in_call);

private:
    ConnectionContext& context_;
    bool follows_desktop_ = false;
    bool wants_focus_report_ = false;
    bool in_voice_call_ = false;
};

}  // namespace kelvoran::server
