// The service that publishes one display's video, and how connections address it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/subscriber.h"

namespace kelvoran::server {

enum class VideoSource : std::uint8_t { Monitor, Camera };

namespace video_service {

/// Service options, which a connection sets to "1". A refresh starts the stream over with a new capturer and encoder.
inline constexpr char OPTION_REFRESH[] = "refresh";
inline constexpr char OPTION_KEYFRAME[] = "keyframe";

/// "monitor" or "camera", followed by the index.
std::string get_service_name(VideoSource source, std::size_t index);

/// Starts the service's thread, which idles until someone subscribes. This host has no cameras: a camera's service
/// only ever logs that.
std::unique_ptr<Service> create(VideoSource source, std::size_t index);

}  // namespace video_service
}  // namespace kelvoran::server
