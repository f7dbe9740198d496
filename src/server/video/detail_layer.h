// The thread that captures, encodes and sends one viewer's detail layer.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "base/message.h"
#include "platform/screens.h"
#include "prask/pixels.h"
#include "rt/guarded.h"
#include "server/subscriber.h"
#include "server/video/video_view.h"

namespace kelvoran::server::video_view {

/// Whether a request's rectangle has an area, and its output is of a size that may be captured and encoded.
bool has_valid_sizes(const vadro::ViewRequest& request);

/// The request's rectangle in the pixels of a display of size `display`, clipped to it; none if nothing is left.
std::optional<platform::Rect> source_rect(const vadro::ViewRequest& request, prask::Size display);

/// While this many messages wait in its viewer's queue a layer captures nothing, so that a slow link gets fewer
/// pictures and not older ones.
inline constexpr std::size_t MAX_BACKLOG = 4;

/// Shared by a `View` and its thread.
class DetailLayer {
public:
    static std::shared_ptr<DetailLayer> start(const vadro::ViewRequest& request, OutgoingSender sender,
                                              std::shared_ptr<LayerSeats> seats);

    explicit DetailLayer(const vadro::ViewRequest& request) : request_(request) {}

    /// Moves to the request's rectangle. False if it takes a new layer: for another display or output size, or because
    /// this one has ended.
    bool retarget(const vadro::ViewRequest& request);

    void request_keyframe() { keyframe_ = true; }

    /// The thread ends within a tenth of a second.
    void stop() { stopped_ = true; }

private:
    class Stream;

    /// False if the layer was stopped before it got one.
    bool take_seat(LayerSeats& seats) const;
    Result<> run(const OutgoingSender& sender);

    rt::Guarded<vadro::ViewRequest> request_;
    std::atomic<bool> keyframe_ = false;
    std::atomic<bool> stopped_ = false;
};

}  // namespace kelvoran::server::video_view
