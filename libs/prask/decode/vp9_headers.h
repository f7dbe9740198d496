// What the frames of a VP9 packet say of themselves before they are decoded: where each one lies, the size it
// states, and the reference slots it fills. The decoder takes the memory for a frame of a new size as soon as it has
// read its first header, and keeps every picture that a slot holds, so each frame of a packet is held to the limits
// before the decoder is given any of it.
#pragma once

#include <array>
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

/// What a frame does with the eight reference slots.
struct SlotUse {
    unsigned refreshed = 0;    ///< The slots that its picture goes into, a bit each; none for a frame shown again.
    std::optional<Size> size;  ///< Where it states one.
    int size_of_slot = -1;     ///< Otherwise the slot whose picture's size it takes, if any.
};

/// Nothing for a frame that the decoder refuses before its size: one without its marker or sync code, of an unknown
/// profile, or cut short.
std::optional<SlotUse> slot_use(std::string_view frame);

/// The pictures that a decoder keeps in its slots, followed through the headers of the frames it is given. A frame
/// fills the slots it names with a picture of its own, of its size; a key frame fills them all.
class ReferenceSlots {
public:
    static constexpr int SLOTS = 8;

    /// Told the frames of a packet in the order that the decoder takes them, before it is given them. Gives the most
    /// distinct pictures held at once as it decodes them.
    int take(std::string_view packet);
    /// Whether the decoder decoded all that was taken since the last call. Where it did not, it may still hold the
    /// pictures that the frames after the one it refused would have replaced, which then count until a frame that
    /// fills every slot is decoded.
    void settle(bool decoded);

    /// The distinct pictures held now.
    int held() const;
    /// The pixels of the largest of them.
    std::int64_t largest() const;

private:
    struct Picture {
        std::uint64_t id = 0;  ///< 0 for an empty slot.
        std::int64_t pixels = 0;
    };

    bool holds(std::uint64_t id) const;

    std::array<Picture, SLOTS> slots_{};
    std::uint64_t next_id_ = 1;
    /// Held besides those in the slots, where the decoder refused a frame.
    int lingering_ = 0;
    std::int64_t lingering_pixels_ = 0;
    /// Since the last settling: the pictures that left the slots, and the lingering ones that a frame filling every
    /// slot let go.
    int passed_ = 0;
    std::int64_t passed_pixels_ = 0;
    int lingering_passed_ = 0;
};

/// Whether a frame's samples have more than 8 bits, as those of profiles 2 and 3 always do. The decoder then takes
/// twice the memory for each of its pictures.
bool deep_samples(std::string_view frame);

/// `frame` behind an index that lists it alone, so that the decoder reads no frame after its end.
std::string indexed_alone(std::string_view frame);

}  // namespace prask::vp9
