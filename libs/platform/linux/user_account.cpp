#include "platform/linux/user_account.h"

#include <pwd.h>

#include <array>

namespace platform {

std::optional<UserAccount> user_account(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 16 * 1024> texts{};
    if (getpwuid_r(uid, &entry, texts.data(), texts.size(), &found) != 0 || !found) return std::nullopt;
    return UserAccount{.name = entry.pw_name, .home = entry.pw_dir, .shell = entry.pw_shell};
}

}  // namespace platform
