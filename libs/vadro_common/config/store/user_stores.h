// The local options, the status values and the display defaults.
#pragma once

#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/local_config.h"
#include "vadro_common/config/store/cached.h"
#include "vadro_common/config/store/folder.h"
#include "vadro_common/config/store/presets.h"

namespace vadro_common::config {

class LocalStore {
public:
    LocalStore(const Folder& folder, const Layers& presets);

    std::string option(std::string_view key) const;
    std::string option_from_file(std::string_view key) const;
    Result<void> set_option(std::string_view key, std::string_view value);
    std::optional<SettingsDamage> damage() const;

private:
    std::filesystem::path path_;
    const Layers& presets_;
    /// Set while the file loads, and never after.
    std::optional<SettingsDamage> found_;
    std::optional<UnfollowedLink> unfollowed_;
    Cached<LocalConfig> record_;
};

class StatusStore {
public:
    explicit StatusStore(const Folder& folder);

    std::string get(std::string_view key) const;
    void set(std::string_view key, std::string_view value);

private:
    std::filesystem::path path_;
    Cached<Status> record_;
};

/// Follows edits of its file within a second, but a burst of lookups reads the file only once.
class DisplayDefaults {
public:
    DisplayDefaults(const Folder& folder, const Layers& presets);

    std::string read(std::string_view key, Instant now = Clock::now());

private:
    std::optional<std::string> find(std::string_view key, Instant now);

    std::filesystem::path path_;
    const Layers& presets_;
    std::mutex mutex_;
    UserDefaultConfig record_;
    std::optional<Instant> loaded_at_;
};

}  // namespace vadro_common::config
