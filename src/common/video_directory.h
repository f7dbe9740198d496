// Where session recordings go.
#pragma once

#include <string>

namespace kelvoran {

/// The folder that the user chose, else the first usable of a few likely places, which may be created here. Empty when
/// there is none. It touches the disk.
std::string video_save_directory();

}  // namespace kelvoran
