// A configuration of the test's own. A test that includes this also uses the library vadro_common.
#pragma once

#include "platform/paths.h"
#include "support/support.h"
#include "vadro_common/config/store.h"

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
        std::filesystem::remove_all(fmt::format("/tmp/{}-{}", app_name_, ::geteuid()), ignored);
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

}  // namespace support
