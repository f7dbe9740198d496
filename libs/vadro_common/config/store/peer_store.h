// The files of the remote peers. Nothing is cached: each record belongs to whoever loaded it.
#pragma once

#include "vadro_common/config/peer_config.h"
#include "vadro_common/config/store/identity_store.h"
#include "vadro_common/config/store/user_stores.h"

namespace vadro_common::config {

/// Behind the functions of `PeerConfig`, which document what these do.
class PeerStore {
public:
    PeerStore(const Folder& folder, IdentityStore& identity, DisplayDefaults& defaults)
        : folder_(folder), identity_(identity), defaults_(defaults) {}

    PeerConfig load(std::string_view id);
    void store(std::string_view id, PeerConfig record);

    Result<std::string> trusted_device(std::string_view id);
    Result<void> set_trusted_device(std::string_view id, std::string credential, PeerInfoSerde info);

private:
    /// What a file's missing keys stand for.
    PeerConfig defaults_of_keys();
    /// The record of a peer without a file.
    PeerConfig new_peer();
    /// The file with its secrets still sealed, and with defaults for its unusable values.
    Loaded<PeerConfig> read(std::string_view id);
    /// Keeps a damaged file beside, and gives what still reads of it, its secrets still sealed. Call it with the
    /// rewrite lock held.
    Salvaged<PeerConfig> salvage(std::string_view id, const LoadError& damage);
    /// The file as `read` gives it, or, when it is damaged, what still reads of it, with which the file is made whole
    /// again so that the damage costs nothing more.
    Loaded<PeerConfig> read_or_salvage(std::string_view id);

    const Folder& folder_;
    IdentityStore& identity_;
    DisplayDefaults& defaults_;
    std::mutex rewrite_mutex_;  ///< Held from reading a file back until it is written.
};

}  // namespace vadro_common::config
