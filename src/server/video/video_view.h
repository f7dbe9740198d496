// A viewer's detail layer: a second, sharper stream of part of a display, for that viewer alone. While one runs, the
// display's own stream, the base layer, makes do with fewer bits and, if all its viewers agree, fewer pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "prask/pixels.h"
#include "server/subscriber.h"

namespace vadro {
class ViewRequest;
}

namespace kelvoran::server::video_view {

/// A detail layer's frames, and a viewer's requests about it, carry this plus the display's index.
inline constexpr std::int32_t DETAIL_DISPLAY_BASE = 1000;

class DetailLayer;

/// How many of a view's layers may hold a capturer and an encoder at once: one that runs, and one that is ending.
/// Requests can come far faster than layers are built, and a large layer takes hundreds of megabytes.
struct LayerSeats {
    std::counting_semaphore<> vacant{2};
};

/// One connection's view. Destroying it stops the detail layer and withdraws the connection's wish for the base layer.
class View {
public:
    explicit View(std::int32_t conn_id) : conn_id_(conn_id) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View();

    /// Starts, moves or (for a request that is empty or invalid) stops the detail layer, whose frames go to `sender`,
    /// the connection's video queue. Never waits.
    void apply(const vadro::ViewRequest& request, OutgoingSender sender);

    /// Does nothing while no detail layer runs.
    void request_keyframe() const;

private:
    void stop();

    std::int32_t conn_id_;
    std::shared_ptr<LayerSeats> seats_ = std::make_shared<LayerSeats>();
    std::shared_ptr<DetailLayer> layer_;
};

/// What the named video service multiplies its quality by.
float base_share(const std::string& service_name);

/// The size that a display of `full` pixels may be captured at, if every remote-desktop viewer asked for less.
std::optional<prask::Size> base_size(std::size_t display, prask::Size full);

/// `full` scaled to fit `wish`, in even numbers; none unless that makes it smaller.
std::optional<prask::Size> reduced_size(prask::Size full, prask::Size wish);

/// What a running detail layer spends, and on which video service's display.
struct Detail {
    std::string service_name;
    std::uint32_t kbps = 0;
};

/// For a detail layer: enters, updates or withdraws its share in the quality control.
void report_detail(const DetailLayer* layer, std::optional<Detail> detail);

}  // namespace kelvoran::server::video_view
