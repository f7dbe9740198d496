#include "vadro_common/config/store/folder.h"

#include <algorithm>

#include "vadro_common/built_in.h"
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

fs::path Folder::peer_file(std::string_view id) const {
    using namespace std::string_view_literals;
    constexpr auto FORBIDDEN = "<>:/\\|?*\0"sv;
    const bool is_plain = id.find_first_of(FORBIDDEN) == std::string_view::npos;
    return path("peers/" + (is_plain ? std::string(id) : "base64_" + crypto::base64_encode(id)) + ".toml");
}

}  // namespace vadro_common::config
