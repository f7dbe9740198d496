#include "vadro_common/config/store/one_time_password.h"

namespace vadro_common::config {

void OneTimePassword::renew() {
    password_.edit([this](std::string& password) { password = draw(); });
}

std::string OneTimePassword::draw() const {
    const std::string asked = settings_.option(keys::TEMPORARY_PASSWORD_LENGTH);
    std::size_t length = 6;
    if (asked == "8") length = 8;
    if (asked == "10") length = 10;
    const bool numeric = settings_.option(keys::ALLOW_NUMERIC_ONE_TIME_PASSWORD) == "Y";
    return Config::get_auto_password_with_chars(length, numeric ? "0123456789" : PASSWORD_ALPHABET);
}

}  // namespace vadro_common::config
