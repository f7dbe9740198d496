#include "client/interface.h"

#include "rt/exceptions.h"
#include "vadro_common/crypto.h"

namespace kelvoran::client {

std::string Interface::get_switch_code() const {
    namespace crypto = vadro_common::crypto;
    const std::string uuid = login_config()->switch_uuid.value_or("");
    return uuid.empty() ? "" : crypto::base64_encode(crypto::view(crypto::sha256(uuid)));
}

void Interface::on_establish_connection_error(const Error& error) {
    LOG_ERROR("Connection closed: {}({})", error, error.code().value());
    msgbox(MessageBox::connection_error(error.message()));
}

void Interface::on_session_failure(const std::exception_ptr& failure) noexcept {
    const std::string reason = rt::describe(failure);
    LOG_UNFAILING(Error, "Connection closed: {}", reason);
    try {
        msgbox(MessageBox::connection_error(reason));
    } catch (...) {
        LOG_UNFAILING(Warn, "The window is not told why the session ended: {}", rt::describe(std::current_exception()));
    }
}

}  // namespace kelvoran::client
