#include "common/video_directory.h"

#include <filesystem>

#include "platform/paths.h"
#include "rt/text.h"
#include "vadro_common/config/local_config.h"

namespace kelvoran {
namespace {

namespace config = vadro_common::config;
using std::filesystem::path;

bool is_there(const path& folder) {
    std::error_code ignored;
    return std::filesystem::exists(folder, ignored);
}

bool make_ready(const path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return is_there(folder);
}

path default_folder() {
    if (const path home = platform::home_dir(); !home.empty()) {
        const path videos = platform::videos_dir();
        if (const path own = videos / config::get_app_name(); make_ready(own)) return own;
        for (const path& folder : {videos, home / "Desktop", home}) {
            if (is_there(folder)) return folder;
        }
    }
    const path beside_program = platform::executable_path().parent_path();
    if (!beside_program.empty() && make_ready(beside_program / "videos")) return beside_program / "videos";
    return beside_program;
}

}  // namespace

std::string video_save_directory() {
    const std::string chosen(rt::trim(config::LocalConfig::get_option_from_file(config::keys::VIDEO_SAVE_DIRECTORY)));
    return chosen.empty() ? rt::to_utf8_lossy(default_folder().string()) : chosen;
}

}  // namespace kelvoran
