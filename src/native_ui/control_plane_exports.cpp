#include "ipc/main_channel/guards.h"
#include "management/control_plane/control_plane.h"
#include "native_ui/agent.h"
#include "native_ui/boundary.h"
#include "pavrinel.h"

using kelvoran::management::control_plane;
using namespace kelvoran::native_ui;

void zq_control_configure(const char* url, const char* release_key) {
    guarded([&] { control_plane().configure(text_of(url), text_of(release_key)); });
}

bool zq_control_logged_in() {
    return guarded([] { return control_plane().logged_in(); });
}

char* zq_control_login(const char* tenant, const char* email, const char* password) {
    return guarded(
        [&] { return json_result(control_plane().login(text_of(tenant), text_of(email), text_of(password))); });
}

char* zq_control_login_mfa(const char* mfa_token, const char* code) {
    return guarded([&] { return json_result(control_plane().login_mfa(text_of(mfa_token), text_of(code))); });
}

void zq_control_logout() {
    guarded([] { control_plane().logout(); });
}

char* zq_control_settings(const char* default_tenant) {
    return guarded([&] { return json_result(control_plane().settings(text_of(default_tenant))); });
}

char* zq_control_set_settings(const char* url, const char* release_key, const char* tenant) {
    return guarded([&] {
        return json_result([&]() -> Result<kelvoran::Json> {
            kelvoran::management::ControlValues typed;
            typed.url = TRY(stored_text_of(url, "The control plane URL"));
            typed.release_key = TRY(stored_text_of(release_key, "The release key"));
            typed.tenant = TRY(stored_text_of(tenant, "The tenant"));
            return control_plane().set_settings(typed);
        }());
    });
}

char* zq_control_pull() {
    return guarded([] {
        const auto hooks = host_hooks();
        const kelvoran::ipc::CheckIfRestart restart_what_changes(hooks);
        return json_result(control_plane().pull());
    });
}

char* zq_control_relays() {
    return guarded([] { return json_result(control_plane().relays()); });
}

char* zq_control_policy() {
    return guarded([] { return json_result(control_plane().policy()); });
}

char* zq_control_devices() {
    return guarded([] { return json_result(control_plane().devices()); });
}
