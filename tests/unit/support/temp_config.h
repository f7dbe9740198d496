// A configuration of the test's own. A test that includes this also uses the library vadro_common.
#pragma once

#include "platform/paths.h"
#include "support/support.h"
#include "vadro_common/config/store.h"
#include "vadro_common/crypto.h"

namespace support {

/// Puts the process-wide store on a temporary folder, with a device id of its own. The application name is its own
/// too, and so are the sockets of its local channels.
class TempConfig {
public:
    explicit TempConfig(vadro_common::config::Presets custom_client = {}) : presets(std::move(custom_client)) {
        using namespace vadro_common;
        machine.id = [] { return "0123456789abcdef0123456789abcdef"; };
        machine.interfaces = [mac = crypto::random<platform::MacAddress>()] {
            return std::vector<platform::NetworkInterface>{{.name = "eth0", .mac = mac}};
        };
        restart();
    }

    ~TempConfig() {
        std::error_code ignored;
        if (const auto runtime = platform::runtime_dir(); !runtime.empty())
            std::filesystem::remove_all(runtime / app_name_, ignored);
    }

    /// As if the process had started again: the files, `presets` and `machine` are read anew.
    vadro_common::config::Store& restart() {
        using namespace vadro_common::config;
        return replace_store(std::make_unique<Store>(Folder{folder_ / "config", app_name_}, presets, machine));
    }

    vadro_common::config::Presets presets;
    vadro_common::config::Machine machine;

private:
    TempDir folder_;
    std::string app_name_ = "Pavrinel" + vadro_common::config::Config::get_auto_password_with_chars(8);
};

/// A stored value, "00" or "01" and a sealed blob, as it was sealed when the UUID that is sent to servers was the key.
inline std::string sealed_by_the_uuid(std::string_view version, std::string_view plain) {
    namespace crypto = vadro_common::crypto;
    const auto key = *crypto::from_bytes<crypto::Key>(vadro_common::get_uuid().substr(0, 32));
    const auto nonce = crypto::random<crypto::Nonce>();
    const Bytes blob = '\x01' + crypto::to_bytes(nonce) + crypto::secretbox_seal(plain, nonce, key);
    return std::string(version) + crypto::base64_encode(blob);
}

/// Whether the key that the UUID made opens a value of that form.
inline bool the_uuid_opens(std::string_view stored) {
    namespace crypto = vadro_common::crypto;
    const auto key = *crypto::from_bytes<crypto::Key>(vadro_common::get_uuid().substr(0, 32));
    const Bytes blob = crypto::base64_decode(stored.substr(std::min<std::size_t>(2, stored.size()))).value_or("");
    if (blob.size() < 1 + sizeof(crypto::Nonce) + crypto::MAC_SIZE) return false;
    const auto nonce = crypto::from_bytes<crypto::Nonce>(blob.substr(1, sizeof(crypto::Nonce)));
    return crypto::secretbox_open(blob.substr(1 + sizeof(crypto::Nonce)), *nonce, key).has_value();
}

}  // namespace support
