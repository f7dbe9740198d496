// Recovery without key frames. The encoder keeps a few old pictures, its anchors; a viewer that has lost frames names
// those it still holds, and the next frame is predicted from one of them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prask/encode/encoder_api.h"
#include "rt/prelude.h"

namespace kelvoran::server::video_anchors {

/// An anchor's lowest bit is its slot. 0 means none.
using AnchorId = std::uint32_t;

/// Counts a viewer whose frames take a road that can lose them, for as long as it lives. While there is none, no
/// anchors are kept.
class LossyViewer {
public:
    LossyViewer();
    LossyViewer(const LossyViewer&) = delete;
    LossyViewer& operator=(const LossyViewer&) = delete;
    ~LossyViewer();
};

std::size_t lossy_viewers();

/// A viewer of the named video service has lost frames, and holds these anchors.
void request(const std::string& name, std::span<const AnchorId> held);

/// A viewer has decoded these anchors. It counts only while that is the one lossy viewer.
void confirm(const std::string& name, std::span<const AnchorId> decoded);

/// The anchors of one video service.
class Anchors {
public:
    /// What the service must do for a viewer that no anchor can help.
    enum class Fallback : std::uint8_t { None, Keyframe, RestartWithLtr };

    void request(std::span<const AnchorId> held);
    void confirm(std::span<const AnchorId> decoded);

    /// Before a frame is encoded: tells the encoder which references to use.
    Fallback prepare(prask::EncoderApi& encoder, Instant now);

    /// After it was encoded: sets its `anchor` and `recover_from`.
    void record(const prask::LtrMode& mode, vadro::VideoFrame& frame, Instant now);

    /// Whether a viewer waits for a frame, even if the screen is still.
    bool owes_frame() const { return requested_ || keyframe_pending_; }
    bool ltr_restart() const { return ltr_restart_; }

    /// For a new encoder, which holds none of the old one's pictures.
    void reset(bool keep_ltr_restart);

private:
    struct Choice {
        prask::RefSetup setup;
        AnchorId id = 0;
    };

    /// A frame of an encoder that names its frames by tokens.
    struct Sent {
        std::int64_t token = 0;
        AnchorId id = 0;
        bool acknowledged = false;
    };

    std::optional<Choice> choose_by_token() const;
    std::optional<Choice> choose_by_slot(Instant now) const;
    Fallback give_up(prask::LtrMode::Kind mode);
    void remember(std::optional<std::int64_t> token, AnchorId id);

    std::deque<Sent> sent_;
    std::vector<std::int64_t> acks_;  ///< Not yet handed to the encoder.

    std::array<AnchorId, 2> slots_{};
    std::uint8_t slot_ = 0;  ///< The one that was filled last.
    std::optional<Instant> last_mark_;

    std::optional<Choice> pending_;
    std::optional<std::array<AnchorId, 2>> requested_;
    bool keyframe_pending_ = false;
    bool ltr_restart_ = false;
};

// The video loop's side: `Anchors` of the named service, untouched while no viewer is lossy.

Anchors::Fallback prepare(const std::string& name, prask::EncoderApi& encoder);
void record(const std::string& name, const prask::EncoderApi& encoder, vadro::VideoFrame& frame);
bool owes_frame(const std::string& name);
bool ltr_restart(const std::string& name);
void reset(const std::string& name);

}  // namespace kelvoran::server::video_anchors
