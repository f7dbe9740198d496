// The records beside the device's settings: this user's interface options, remembered status values and the
// defaults of new sessions.
#pragma once

#include <array>

#include "vadro_common/config/config.h"

namespace vadro_common::config {

/// A window's position and size.
using Geometry = std::array<std::int32_t, 4>;

/// Settings of this user's interface and controller side. Only `options` is used; the rest survives a rewrite.
struct LocalConfig {
    std::string remote_id{};
    std::string kb_layout_type{};
    Geometry size{};
    std::vector<std::string> fav{};
    OptionMap options{};
    OptionMap ui_flutter{};

    bool operator==(const LocalConfig&) const = default;

    /// Layered and saved by the rules of the general options.
    static std::string get_option(std::string_view key);
    static Result<void> set_option(std::string_view key, std::string_view value);
    /// Like `get_option`, but from the file as it is now, which another process may have changed.
    static std::string get_option_from_file(std::string_view key);
    /// Set once the file was found damaged in this run, by when what could be read of it has replaced it, and when it
    /// is a link that can be neither read nor written.
    static std::optional<SettingsDamage> damage();
};

/// What background work remembers across restarts.
struct Status {
    OptionMap values{};

    bool operator==(const Status&) const = default;

    static std::string get(std::string_view key);
    static void set(std::string_view key, std::string_view value);
};

/// The user's display and input defaults for new peers. The program only ever reads this file.
struct UserDefaultConfig {
    OptionMap options{};

    /// The layered value, or the key's built-in default when that is not valid for the key.
    static std::string read(std::string_view key);
};

}  // namespace vadro_common::config
