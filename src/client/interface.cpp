#include "client/interface.h"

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

}  // namespace kelvoran::client
