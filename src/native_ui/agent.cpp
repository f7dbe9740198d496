// The exports with which the application runs and watches the host.
#include "native_ui/agent.h"

#include <algorithm>
#include <mutex>

#include "common/json.h"
#include "native_ui/boundary.h"
#include "native_ui/cm.h"
#include "pavrinel.h"
#include "rendezvous/direct_listener.h"
#include "rendezvous/probes/latency.h"
#include "rendezvous/probes/nat_type.h"
#include "rendezvous/registration/registrar.h"
#include "rendezvous/supervisor.h"
#include "server/start.h"
#include "trusted_devices/config.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/local_config.h"
#include "vadro_common/config/password_security.h"

namespace kelvoran::native_ui {
namespace {

namespace config = vadro_common::config;
using config::Config;

server::HostParts host_parts() {
    server::HostParts parts{.stay_reachable = rendezvous::start_all};
    parts.hooks.restart_rendezvous = [] { rendezvous::restart(); };
    parts.hooks.clear_deployment_required = [] { rendezvous::registrar().clear_deployment_required(); };
    parts.hooks.test_nat_type = [] { rendezvous::test_nat_type(); };
    parts.hooks.test_rendezvous_server = [] { rendezvous::test_rendezvous_server(); };
    parts.check_if_resend_pk = [] { return std::make_shared<rendezvous::CheckIfResendPk>(); };
    return parts;
}

/// No rendezvous server can know this device when none is named, or only names under ".invalid".
bool names_no_server() {
    if (Config::get_option(config::keys::CUSTOM_RENDEZVOUS_SERVER).empty()) return true;
    return std::ranges::all_of(Config::get_rendezvous_servers(), config::is_placeholder);
}

bool start_agent() {
    if (Config::get_option(config::keys::CUSTOM_RENDEZVOUS_SERVER).empty()) return false;
    static std::once_flag started;
    std::call_once(started, [] {
        cm::start();
        server::start_server(host_parts());
    });
    return true;
}

Json described(const config::SettingsDamage& damage) {
    return Json{{"file", damage.file.native()},
                {"reason", damage.reason},
                {"copy", damage.copy.native()},
                {"no_copy", damage.no_copy}};
}

/// Each file whose damage the user should know of, as the identity, the settings and the local settings come.
Json damaged_settings(const std::optional<config::SettingsDamage>& settings) {
    Json files = Json::array();
    const auto add = [&](const std::optional<config::SettingsDamage>& damage, bool refuses_connections) {
        if (!damage) return;
        Json file = described(*damage);
        file["lost"] = damage->lost;
        file["refuses_connections"] = refuses_connections;
        files.push_back(std::move(file));
    };
    add(Config::damage(), false);
    add(settings, true);
    add(config::Config2::unfollowed_link(), false);
    add(config::LocalConfig::damage(), false);
    return files;
}

char* agent_status() {
    const auto settings = config::Config2::damage();
    return json_result(Json{
        {"id", Config::get_id()},
        {"online", config::get_online_state() > 0},
        {"registered", Config::get_key_confirmed()},
        {"temporary_password", vadro_common::password_security::temporary_password()},
        {"temporary_password_enabled", vadro_common::password_security::temporary_enabled()},
        {"permanent_password_set", Config::has_permanent_password()},
        {"permanent_password_enabled", vadro_common::password_security::permanent_enabled()},
        {"reachable_by_address", rendezvous::is_listening_directly()},
        {"names_no_server", names_no_server()},
        {"settings_damage", settings ? described(*settings) : Json(nullptr)},
        {"damaged_settings", damaged_settings(settings)},
    });
}

bool set_password(const std::string& password) {
    namespace grants = trusted_devices::config;
    // Nothing is written while it is damaged: not the password, nor a salt made for it, nor the grants it ends.
    if (const auto damage = config::Config2::damage()) {
        LOG_WARN("Not setting the permanent password while the settings file '{}' is damaged", damage->file.native());
        return false;
    }
    const auto stored = grants::update_auth_blocking(grants::changes_password(password),
                                                     [&] { return Config::set_permanent_password(password); });
    if (!stored) LOG_ERROR("Failed to set the permanent password: {}", stored.error());
    return stored.value_or(false);
}

}  // namespace

ipc::HostHooks host_hooks() {
    return host_parts().hooks;
}

}  // namespace kelvoran::native_ui

namespace ui = kelvoran::native_ui;

bool zq_agent_start() {
    return ui::guarded(ui::start_agent);
}

char* zq_agent_status() {
    return ui::guarded(ui::agent_status);
}

bool zq_agent_accept_settings() {
    return ui::guarded([] { return vadro_common::config::Config2::accept_damage(); });
}

bool zq_agent_set_password(const char* password) {
    return ui::guarded([&] {
        const auto text = ui::stored_text_of(password, "The permanent password");
        if (!text) LOG_WARN("{}", text.error());
        return text && ui::set_password(*text);
    });
}
