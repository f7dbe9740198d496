// An entry of the user database.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

struct UserAccount {
    std::string name{};
    std::string home{};
    std::string shell{};
};

std::optional<UserAccount> user_account(uid_t uid);

}  // namespace platform
