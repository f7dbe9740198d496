#include "vadro_common/config/store/folder.h"

#include <algorithm>
#include <array>

#include "vadro_common/built_in.h"
#include "vadro_common/config/format/record_file.h"
#include "vadro_common/crypto.h"

namespace vadro_common::config {

namespace fs = std::filesystem;

Folder Folder::of_application(const fs::path& config_dir, std::string app_name) {
    std::string project = std::string(built_in::ORG) + (app_name.empty() ? "" : ".") + app_name;
    std::ranges::replace(project, ' ', '-');
    return {.root = config_dir.empty() ? config_dir : config_dir / project, .app_name = std::move(app_name)};
}

fs::path Folder::path(const fs::path& name) const {
    return root.empty() ? root : root / name;
}

fs::path Folder::file(std::string_view suffix) const {
    return path(app_name + std::string(suffix) + ".toml");
}

namespace {

using namespace std::string_view_literals;
constexpr auto FORBIDDEN = "<>:/\\|?*\0"sv;
constexpr auto RECORD_EXTENSION = ".toml"sv;
/// The records that the program writes, by what follows the application name in the name of their file: its identity,
/// its settings, the user's own settings and the status values. The display defaults are only read.
constexpr std::array WRITTEN_RECORDS = {""sv, "2"sv, "_local"sv, "_status"sv};

}  // namespace

fs::path Folder::peer_file(std::string_view id) const {
    const bool is_plain = id.find_first_of(FORBIDDEN) == std::string_view::npos;
    return path("peers/" + (is_plain ? std::string(id) : "base64_" + crypto::base64_encode(id)) + ".toml");
}

bool Folder::writes(std::string_view name) const {
    if (name == CLIENT_CONFIG_FILE) return true;
    if (!name.starts_with(app_name) || !name.ends_with(RECORD_EXTENSION)) return false;
    const std::string_view suffix = name.substr(app_name.size());
    return name.size() >= app_name.size() + RECORD_EXTENSION.size() &&
           std::ranges::find(WRITTEN_RECORDS, suffix.substr(0, suffix.size() - RECORD_EXTENSION.size())) !=
               WRITTEN_RECORDS.end();
}

bool Folder::writes_peer_file(std::string_view name) {
    return name.size() > RECORD_EXTENSION.size() && name.ends_with(RECORD_EXTENSION) &&
           name.find_first_of(FORBIDDEN) == std::string_view::npos;
}

void remove_abandoned_copies(const Folder& folder) {
    if (folder.root.empty()) return;
    remove_abandoned_copies(folder.root, [&](std::string_view name) { return folder.writes(name); });
    remove_abandoned_copies(folder.path("peers"), Folder::writes_peer_file);
}

}  // namespace vadro_common::config
