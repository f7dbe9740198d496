// Where the operating system wants a program's files. Nothing here creates a folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The folders of the user. Each is empty when the user has no home folder and names no other place.

std::filesystem::path home_dir();
/// The home folder of an account, as the user database has it.
std::filesystem::path home_dir_of(unsigned uid);
/// The parent of each application's configuration folder.
std::filesystem::path config_dir();
/// The parent of each application's data folder.
std::filesystem::path data_dir();
/// The parent of each application's logs.
std::filesystem::path state_dir();
std::filesystem::path videos_dir();
/// The user's own folder for sockets, which only the user can write; empty where the session provides none, or names
/// one that is not the user's alone.
std::filesystem::path runtime_dir();

/// The running program; empty when the system does not tell.
std::filesystem::path executable_path();
/// The application bundle's resources, beside the folder of the executable.
std::filesystem::path resources_dir();
/// Where an application of this name is installed.
std::filesystem::path install_dir(std::string_view app_name);
/// The file with which an administrator locks the control-plane settings.
std::filesystem::path admin_lock_file();

}  // namespace platform
