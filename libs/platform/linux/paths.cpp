#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/user_account.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

fs::path path_in_environment(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

fs::path in_home(const fs::path& relative) {
    const fs::path home = home_dir();
    return home.empty() ? home : home / relative;
}

fs::path xdg_dir(const char* variable, const fs::path& default_in_home) {
    const fs::path named = path_in_environment(variable);
    return named.is_absolute() ? named : in_home(default_in_home);
}

}  // namespace

fs::path home_dir() {
    if (fs::path home = path_in_environment("HOME"); !home.empty()) return home;
    return user_account(getuid()).value_or(UserAccount{}).home;
}

fs::path home_dir_of(unsigned uid) {
    return user_account(uid).value_or(UserAccount{}).home;
}

fs::path config_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

fs::path data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

fs::path state_dir() {
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

fs::path runtime_dir() {
    const fs::path named = path_in_environment("XDG_RUNTIME_DIR");
    struct stat status{};
    if (!named.is_absolute() || ::stat(named.c_str(), &status) != 0) return {};
    // A folder that others may write in, such as /tmp named there, is no place of the user's own.
    const bool is_own = S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 022) == 0;
    return is_own ? named : fs::path();
}

fs::path videos_dir() {
    // The folder's name follows the user's language; the desktop notes it as XDG_VIDEOS_DIR="$HOME/Name".
    constexpr std::string_view OPENING = "XDG_VIDEOS_DIR=\"";
    constexpr std::string_view HOME = "$HOME/";
    std::ifstream file(config_dir() / "user-dirs.dirs");
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(OPENING)) continue;
        const std::string value = line.substr(OPENING.size(), line.rfind('"') - OPENING.size());
        if (value.starts_with(HOME)) return in_home(value.substr(HOME.size()));
        if (value.starts_with('/')) return value;
    }
    return in_home("Videos");
}

fs::path executable_path() {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/exe", ignored);
}

fs::path resources_dir() {
    const fs::path executable = executable_path();
    return executable.empty() ? executable : executable.parent_path().parent_path() / "Resources";
}

fs::path install_dir(std::string_view app_name) {
    return fs::path("/opt") / app_name;
}

fs::path admin_lock_file() {
    return "/etc/pavrinel/pavrinel.toml";
}

}  // namespace platform
