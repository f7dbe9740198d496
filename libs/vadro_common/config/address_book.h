// The cache of the signed-in user's address books, which can hold a password hash for a peer. It is only ever read.
#pragma once

#include "vadro_common/config/config.h"

namespace vadro_common::config {

struct AbPeer {
    std::string id{};
    std::string hash{};  ///< The peer's password hash, in base64.
    std::string username{};
    std::string hostname{};
    std::string platform{};
    std::string alias{};
    std::vector<std::string> tags{};
};

struct AbEntry {
    std::string guid{};
    std::string name{};
    std::vector<AbPeer> peers{};
    std::vector<std::string> tags{};
    std::string tag_colors{};
};

struct Ab {
    std::string access_token{};
    std::vector<AbEntry> ab_entries{};

    static std::filesystem::path path();
    /// A file that cannot be used is deleted and gives an empty cache.
    static Ab load();

    /// The hash that the personal address book holds for a peer, if this cache belongs to `signed_in_token`.
    std::optional<Bytes> password_hash(std::string_view peer_id, std::string_view signed_in_token) const;
};

}  // namespace vadro_common::config
