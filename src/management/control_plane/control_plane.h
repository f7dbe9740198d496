// The client of the control plane: signing in, the tenant's devices, and the signed configuration.
// Thread-safe. What goes to the network blocks, and never holds up what doesn't.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "management/control_plane/settings.h"
#include "management/control_plane/snapshot.h"
#include "management/http_client.h"
#include "rt/guarded.h"

namespace kelvoran::management {

class ControlPlane {
public:
    /// Settles the settings and applies the stored snapshot.
    void configure(std::string url, std::string release_key);

    Json settings(std::string default_tenant) const;
    Result<Json> set_settings(const ControlValues& typed);

    static bool logged_in();
    Result<Json> login(std::string_view tenant, std::string_view email, std::string_view password);
    Result<Json> login_mfa(std::string_view mfa_token, std::string_view code);
    void logout();

    /// A failure leaves the last good snapshot in force.
    Result<Json> pull();
    Json relays() const;
    /// The address of each relay in the list that gives one.
    std::vector<std::string> relay_addresses() const;
    Json policy() const;

    Result<Json> devices();

private:
    struct Applied {
        vadro_common::config::OptionMap options;
        Json relays = Json::array();
    };

    Result<HttpResponse> send(std::string_view path, std::optional<Json> body, std::string_view token) const;
    Result<HttpResponse> get_signed_in(std::string_view path);
    Result<Json> start_session(std::string_view path, Json credentials);

    Result<Json> fetch_envelope();
    /// Stores the options that the control plane sets, all of them or, when they cannot be stored, none.
    Result<void> apply(Applied next, const vadro_common::config::OptionMap& previous);

    rt::Guarded<ControlSettings> settings_;
    rt::Guarded<Applied> applied_;

    /// Pulls and changes of settings take turns, so that an older configuration never lands on a newer one.
    std::mutex turn_;
};

/// The process's.
ControlPlane& control_plane();

}  // namespace kelvoran::management
