// The settings record: the general options, the network settings, the unlock PIN, the trusted-device stores and the
// spent second-factor codes.
#pragma once

#include <atomic>

#include "vadro_common/config/store/identity_store.h"

namespace vadro_common::config {

/// Behind the functions of `Config` and `Config2`, which document what these do.
class SettingsStore {
public:
    static constexpr std::string_view FILE_SUFFIX = "2";

    SettingsStore(const Folder& folder, const Presets& presets, IdentityStore& identity);

    Config2 get() const { return record_.copy(); }
    Result<bool> set(Config2 record);

    std::string option(std::string_view key) const;
    OptionMap options() const;
    Result<void> set_option(std::string_view key, std::string_view value);
    Result<void> set_options(OptionMap options);
    Result<void> change_options(const OptionMap& changes);

    std::string unlock_pin() const;
    Result<void> set_unlock_pin(std::string_view pin);

    std::string rendezvous_server() const;
    std::vector<std::string> rendezvous_servers() const;
    void update_latency(std::string_view server, std::int64_t latency);
    void reset_online();
    std::int64_t online_state() const;
    std::int32_t nat_type() const { return record_.read(&Config2::nat_type); }
    void set_nat_type(std::int32_t nat_type);
    std::int32_t serial() const;
    std::optional<Socks5Server> socks() const;
    Result<void> set_socks(std::optional<Socks5Server> socks);

    Result<Config2> get_for_sync();
    Result<TrustedDeviceStores> trusted_device_stores() const;
    Result<bool> has_trusted_devices_v2() const;
    Result<void> sync_trusted_devices(const Config2& record);

    Result<SpentSteps> spent_2fa_steps(std::string_view secret) const;
    Result<void> note_spent_2fa_step(std::string_view secret, std::int64_t step, std::int64_t oldest);

    std::optional<SettingsDamage> damage();
    bool accept_damage();
    std::optional<SettingsDamage> unfollowed_link() const;

private:
    /// Enough to tell that someone has changed or removed the file.
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const FileStamp&) const = default;
    };

    /// What was wrong with the file, and what could be read of it as the file holds it.
    struct Damage {
        SettingsDamage shown;
        FileStamp stamp;
        Config2 salvaged;
    };

    Config2 load();
    /// The file's record, noting the file as it was when it reads whole.
    Loaded<Config2> read_file();
    /// Reads the file again, which has changed since it last read whole, to find a damage done since. The caller has
    /// the editor's turn.
    void look_for_new_damage();
    /// Whether a secret was found in the clear, so that the record should be stored.
    bool open_secrets(Config2& record);
    /// Keeps the file and takes what could be read of it. The caller has the editor's turn, or is loading.
    Config2 take_damage(const LoadError& error);
    FileStamp stamp() const;
    /// The change takes effect only once it is stored.
    Result<bool> update(const std::function<void(Config2&)>& change);
    Result<void> store(Config2 record);
    Result<Config2> read_strictly() const { return or_error(load_record<Config2>(path_)); }

    std::filesystem::path path_;
    const Presets& presets_;
    IdentityStore& identity_;
    /// Set when the file was there but could not be read. Storing the empty record in memory would erase every option.
    std::optional<LoadError> unread_;
    /// Set when the file loaded as a link that can be neither read nor written, and never after.
    std::optional<UnfollowedLink> unfollowed_;
    /// Whether `damage_` holds one, for readers that must not wait for an editor.
    std::atomic<bool> damaged_ = false;
    /// Changed only in an editor's turn of `record_`, or while it loads.
    std::optional<Damage> damage_;
    /// The file as it was when it last read whole, or was last found missing: a file that still is so need not be read
    /// to know that it has not been damaged since.
    mutable std::mutex whole_mutex_;
    FileStamp whole_;
    mutable std::mutex online_mutex_;
    std::map<std::string, std::int64_t, std::less<>> online_;  ///< The latency of each rendezvous server.
    Cached<Config2> record_;
};

}  // namespace vadro_common::config
