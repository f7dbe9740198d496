// What the frames of a VP9 packet say of themselves before they are decoded: where each one lies, and the size it
// states. The decoder takes the memory for a frame of a new size as soon as it has read its first header, so each
// frame of a packet is held to the limits before the decoder is given any of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prask/pixels.h"

namespace prask::vp9 {

/// The frames of a packet, as the decoder takes them: those that an index at its end lists, or else the packet as
/// one frame. Nothing when the packet ends in an index that the decoder would refuse.
std::optional<std::vector<std::string_view>> frames_of(std::string_view packet);

/// The size that a frame states: a key frame's and an intra-only frame's, and an inter frame's where it gives one
/// of its own instead of taking a reference's. Nothing for any other frame, or one cut short before its size.
std::optional<Size> stated_size(std::string_view frame);

/// Whether a frame's samples have more than 8 bits, as those of profiles 2 and 3 always do. The decoder then takes
/// twice the memory for each of its pictures.
bool deep_samples(std::string_view frame);

/// `frame` behind an index that lists it alone, so that the decoder reads no frame after its end.
std::string indexed_alone(std::string_view frame);

}  // namespace prask::vp9
