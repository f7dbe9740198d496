// The settings record: the general options, the network settings, the unlock PIN, the trusted-device stores and the
// spent second-factor codes.
#pragma once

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

private:
    Config2 load();
    /// The change takes effect only once it is stored.
    Result<bool> update(const std::function<void(Config2&)>& change);
    Result<void> store(Config2 record);
    Result<Config2> read_strictly() const { return or_error(load_record<Config2>(path_)); }

    std::filesystem::path path_;
    const Presets& presets_;
    IdentityStore& identity_;
    /// Set when the file was there but could not be read. Storing the empty record in memory would erase every option.
    std::optional<LoadError> unread_;
    mutable std::mutex online_mutex_;
    std::map<std::string, std::int64_t, std::less<>> online_;  ///< The latency of each rendezvous server.
    Cached<Config2> record_;
};

}  // namespace vadro_common::config
