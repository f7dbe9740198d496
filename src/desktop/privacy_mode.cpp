#include "desktop/privacy_mode.h"

#include "desktop/privacy_owner.h"

namespace kelvoran::desktop::privacy_mode {
namespace {

PrivacyOwner& instance() {
    static auto& privacy_mode = *new PrivacyOwner(platform::Blackout::begin);
    return privacy_mode;
}

}  // namespace

std::string get_cur_impl_key() {
    return std::string(DEFAULT_PRIVACY_MODE_IMPL);
}

bool is_current_privacy_mode_impl(std::string_view impl_key) {
    return impl_key == DEFAULT_PRIVACY_MODE_IMPL;
}

bool is_in_privacy_mode() {
    return instance().owner() != NO_CONNECTION;
}

std::int32_t get_privacy_mode_conn_id() {
    return instance().owner();
}

Result<> turn_on_privacy(std::int32_t conn_id) {
    return instance().turn_on(conn_id);
}

Result<> turn_off_privacy(std::int32_t conn_id) {
    return instance().turn_off(conn_id);
}

}  // namespace kelvoran::desktop::privacy_mode
