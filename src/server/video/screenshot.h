// Still pictures of a display, taken from its video service's next frame.
#pragma once

#include <cstddef>
#include <string>

#include "prask/pixels.h"
#include "server/video/video_service.h"

namespace kelvoran::server::video_service {

/// The answer goes to `reply` once the display's service captures a frame, so ask that service for a refresh next.
/// A request that still waits for the same display is replaced, and never answered.
void set_take_screenshot(VideoSource source, std::size_t display, std::string sid, OutgoingSender reply);

/// For the video loop: answers the request that waits for this display, if any. Only the copying of the pixels happens
/// on the caller's thread.
void serve_screenshot(VideoSource source, std::size_t display, const prask::CapturedFrame& frame);

}  // namespace kelvoran::server::video_service
