// The configuration folder and the names of the files in it.
#pragma once

#include <filesystem>
#include <string>

namespace vadro_common::config {

struct Folder {
    /// Empty when the user has no home folder. Every path below is then empty too, and storing fails.
    std::filesystem::path root{};
    std::string app_name{};

    /// The folder that belongs to the application, inside the user's `config_dir`.
    static Folder of_application(const std::filesystem::path& config_dir, std::string app_name);

    std::filesystem::path path(const std::filesystem::path& name) const;
    /// The file of a record: the application name, `suffix` and ".toml".
    std::filesystem::path file(std::string_view suffix) const;
    /// Inside "peers", whatever the id.
    std::filesystem::path peer_file(std::string_view id) const;

    /// Whether the program writes a file of this name in `root`: one of its records, or the client configuration.
    bool writes(std::string_view name) const;
    /// Whether it writes a file of this name inside "peers": that of a peer.
    static bool writes_peer_file(std::string_view name);
};

/// The client configuration that the management plane keeps in the folder.
inline constexpr std::string_view CLIENT_CONFIG_FILE = "client-config.json";

/// Removes what writes of the program's files that were cut short left, in the folder and beside the files that the
/// links among them name.
void remove_abandoned_copies(const Folder& folder);

}  // namespace vadro_common::config
