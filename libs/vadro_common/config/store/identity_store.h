// The identity record: the device's id, its key pair, and its permanent password.
#pragma once

#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/sealer.h"
#include "vadro_common/config/store/cached.h"
#include "vadro_common/config/store/folder.h"
#include "vadro_common/config/store/machine.h"
#include "vadro_common/config/store/presets.h"

namespace vadro_common::config {

/// Behind the functions of `Config`, which document what these do.
class IdentityStore {
public:
    IdentityStore(const Folder& folder, const Presets& presets, Machine machine);

    Config get() const { return record_.copy(); }
    bool set(Config record);

    std::string id();
    void set_id(std::string_view id);
    KeyPair key_pair();
    std::optional<Bytes> cached_pk() const;
    bool key_confirmed() const { return record_.read(&Config::key_confirmed); }
    void set_key_confirmed(bool confirmed);
    bool host_key_confirmed(std::string_view host) const;
    void set_host_key_confirmed(std::string_view host, bool confirmed);

    Bytes uuid();
    Sealer sealer();

    StorageAndSalt local_password() const;
    bool has_usable_preset_password() const;
    bool has_permanent_password();
    bool set_permanent_password(std::string_view password);
    std::optional<crypto::Digest> permanent_password_h1(std::string_view announced_salt);
    std::string effective_salt();
    std::string salt();
    bool set_salt(std::string_view salt);

    std::optional<SettingsDamage> damage();

private:
    Config load();
    void repair_id(Config& record);
    std::optional<std::string> generate_id() const;
    void ensure_key_pair(Config& record) const;
    /// Gives the record a key pair if that has to stand in for the machine identity.
    Sealer sealer_for(Config& record);
    bool update(const std::function<void(Config&)>& change);
    bool store(Config& record);
    Result<void> write(Config& record);
    /// Logs a failure to write, and remembers one of the file's own until a write succeeds. Whether it was a success.
    bool report(const Result<void>& written);
    bool change_salt(Config& record, std::string_view salt);

    std::filesystem::path path_;
    const Presets& presets_;
    Machine machine_;
    IdentityCache machine_identity_;
    /// Set when the file was there but could not be read. The record in memory is then not the device's real one.
    std::optional<LoadError> unread_;
    mutable std::mutex cached_pk_mutex_;
    std::optional<Bytes> cached_pk_;
    mutable std::mutex problems_mutex_;
    /// As the damage was found when the file loaded.
    std::optional<SettingsDamage> found_;
    /// Why the last write failed, until one succeeds.
    std::optional<std::string> write_failure_;
    /// Set when the file loaded as a link that can be neither read nor written, and never after.
    std::optional<UnfollowedLink> unfollowed_;
    Cached<Config> record_;
};

}  // namespace vadro_common::config
