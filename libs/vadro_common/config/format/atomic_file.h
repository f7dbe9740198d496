// A file that only its owner can read, replaced in one step so that a crash leaves the old file or the new one, and the
// cleanup of the copies that a store which was killed in the middle leaves.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace vadro_common::config {

inline constexpr mode_t PRIVATE_FOLDER = 0700;
inline constexpr mode_t PRIVATE_FILE = 0600;

enum class Flush { No, Yes };

/// Called by a store through a link to a file in the moment before its copy and that file change places (0), and after
/// that (1) and each time that two files change places again as the store puts back what an editor saved meanwhile (2
/// on), before it looks at what came out. Tests save there as an editor would.
using AfterExchange = std::function<void(int moment)>;

/// Puts a file that only its owner can read in the place of `path`, in one step. With `Flush::Yes` it survives a power
/// cut once this returns. A failure says why, such as "the disk is full". Where `path` is a link, the file that it
/// names is replaced, and only the one that it named when the store began: should another take its place meanwhile, as
/// an editor saves, the store fails, the file holds the latest put there, and nothing but the store's own copy is left
/// under a name that `remove_abandoned_copies` takes. Where it names none yet, the file and its folders are made, and
/// never over a file that was made meanwhile. A link into a folder that is not made yet and out of it again by ".." is
/// refused, as once that folder is made it names another file.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text, Flush flush = Flush::Yes,
                          const AfterExchange& after = {});

/// Why `path` is a link that can be neither read nor written, where it is one: the system finds no file through it, and
/// a store would refuse to make one there, as `replace_file` refuses a link into a folder not made yet and out of it
/// again by "..". Nothing for a file that is no link, or a link that reads or that a store may follow.
std::optional<std::string> unfollowable_link(const std::filesystem::path& path);

/// Removes the temporary copies that `replace_file` left in `folder` when its process was killed in the middle, of the
/// files there for whose names `written` holds, and of the files that those of them which are links name, beside
/// those files. Only those: no other file is touched, nor a copy that its writer still holds, in whatever process or
/// PID namespace. Earlier versions named theirs in a way that a person's own file may have too, so those stay.
void remove_abandoned_copies(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view name)>& written);

/// Makes the missing folders of `path` for this user alone (0700), whatever the umask.
Result<void> create_private_folders(const std::filesystem::path& path);

/// Whether `name` still names the file open as `fd`, and no other that took its place.
bool still_names(const std::filesystem::path& name, int fd);

}  // namespace vadro_common::config
