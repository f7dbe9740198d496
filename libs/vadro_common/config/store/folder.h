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
};

}  // namespace vadro_common::config
