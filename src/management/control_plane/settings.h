// Which control plane to use: the administrator's choice, else the user's, else the built-in one.
#pragma once

#include <optional>
#include <string>

#include "rt/prelude.h"

namespace kelvoran::management {

template <class T>
struct PerSetting {
    T url{};
    T release_key{};
    T tenant{};

    bool operator==(const PerSetting&) const = default;
};

using ControlValues = PerSetting<std::string>;

struct ControlSettings {
    PerSetting<std::optional<std::string>> installed;
    ControlValues user;
    ControlValues built_in;

    /// Reads the administrator's file and the user's options.
    static ControlSettings load(ControlValues built_in);

    /// Trims what the user typed, and refuses what could not work.
    static Result<ControlValues> check(const ControlValues& typed);

    /// Stops at the first that cannot be stored.
    Result<void> store_user_values() const;
    ControlValues in_force() const;
};

}  // namespace kelvoran::management
