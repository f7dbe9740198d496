// Which family of options a key in a custom client's settings belongs to.
#pragma once

#include <string_view>

namespace vadro_common::config {

enum class SettingFamily { Display, Local, General, Builtin, Unknown };

SettingFamily family_of(std::string_view key);

}  // namespace vadro_common::config
