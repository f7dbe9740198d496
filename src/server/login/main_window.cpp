#include "server/login/main_window.h"

#include <unistd.h>

#include <algorithm>

#include "common/process_role.h"
#include "platform/paths.h"
#include "platform/process_list.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server {

bool needs_main_window() {
    namespace config = vadro_common::config;
    return is_server() && config::Config::get_bool_option(config::keys::ALLOW_ONLY_CONN_WINDOW_OPEN);
}

bool is_main_window_open() {
    const auto program = platform::executable_path();
    const uid_t user = ::geteuid();
    return std::ranges::any_of(platform::list_processes(), [&](const platform::ProcessInfo& process) {
        // Root's service serves whoever is logged in.
        return process.executable == program && process.pid != ::getpid() && (user == 0 || process.uid == user) &&
               ProcessRole::from_first_argument(process.first_argument).main;
    });
}

}  // namespace kelvoran::server
