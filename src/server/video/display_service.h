// The host's displays as its viewers know them: one shared list, the service that publishes its changes, and the
// resolutions that viewers have changed. Any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/message.h"
#include "prask/capture/display.h"
#include "server/video/video_service.h"

namespace kelvoran::server::display_service {

inline constexpr char NAME[] = "display";

/// Starts the service's thread, which idles until someone subscribes.
std::unique_ptr<Service> create();

/// Describes `displays` and makes that the shared list. If it differs from the last, the service sends it to all.
std::vector<vadro::DisplayInfo> update_sync_displays(std::span<const prask::Display> displays);

std::vector<vadro::DisplayInfo> get_sync_displays();
std::optional<vadro::DisplayInfo> sync_display(std::size_t index);

/// The sizes that the display of this name can be switched to.
vadro::SupportedResolutions supported_resolutions(const std::string& display_name);

/// A `switch_display` message from `info`, or else from the shared list. None for an index outside that list, and for a
/// camera without `info`.
std::optional<vadro::Message> make_display_changed_msg(std::size_t display, std::optional<vadro::DisplayInfo> info,
                                                       VideoSource source);

/// Switches the display at `index`, remembering its size from before the first such change. An unknown index is
/// ignored and a failure only logged. Blocks for a moment.
void change_resolution(std::size_t index, std::int32_t width, std::int32_t height);

/// Undoes every `change_resolution`. Blocks for a moment.
void restore_resolutions();

}  // namespace kelvoran::server::display_service
