#include "vadro_common/config/password_security.h"

#include "vadro_common/config/store.h"

namespace vadro_common::password_security {

using config::Config;
namespace keys = config::keys;

ApproveMode approve_mode() {
    const std::string mode = Config::get_option(keys::APPROVE_MODE);
    if (mode == "password") return ApproveMode::Password;
    if (mode == "click") return ApproveMode::Click;
    return ApproveMode::Both;
}

bool permanent_enabled() {
    return Config::get_option(keys::VERIFICATION_METHOD) != "use-temporary-password";
}

bool temporary_enabled() {
    return Config::get_option(keys::VERIFICATION_METHOD) != "use-permanent-password";
}

bool has_valid_password() {
    return temporary_enabled() || Config::has_permanent_password();
}

bool hide_cm() {
    return approve_mode() == ApproveMode::Password && !temporary_enabled() &&
           Config::get_bool_option(keys::ALLOW_HIDE_CM);
}

std::string temporary_password() {
    return config::store().one_time_password.get();
}

void update_temporary_password() {
    config::store().one_time_password.renew();
}

config::Sealer sealer() {
    return config::store().identity.sealer();
}

}  // namespace vadro_common::password_security
