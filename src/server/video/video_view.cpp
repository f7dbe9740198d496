#include "server/video/video_view.h"

#include <algorithm>
#include <map>

#include "base/message.h"
#include "rt/guarded.h"
#include "server/live_connections.h"
#include "server/video/detail_layer.h"
#include "server/video/qos/video_qos.h"

namespace kelvoran::server::video_view {
namespace {

constexpr float BASE_SHARE_UNDER_DETAIL = 0.25f;
constexpr int SMALLEST_BASE_SIDE = 64;

struct BaseWish {
    std::int32_t display = 0;
    prask::Size size;
};

/// By connection id.
rt::Guarded<std::map<std::int32_t, BaseWish>>& view_bases() {
    static auto& instance = *new rt::Guarded<std::map<std::int32_t, BaseWish>>;
    return instance;
}

rt::Guarded<std::map<const DetailLayer*, Detail>>& view_details() {
    static auto& instance = *new rt::Guarded<std::map<const DetailLayer*, Detail>>;
    return instance;
}

void note_base_wish(std::int32_t conn_id, const vadro::ViewRequest& request) {
    const auto bases = view_bases().lock();
    if (request.base_width() > 0 && request.base_height() > 0) {
        (*bases)[conn_id] = {.display = request.display(), .size = {request.base_width(), request.base_height()}};
    } else {
        bases->erase(conn_id);
    }
}

}  // namespace

View::~View() {
    view_bases().lock()->erase(conn_id_);
    stop();
}

void View::apply(const vadro::ViewRequest& request, OutgoingSender sender) {
    note_base_wish(conn_id_, request);
    const bool valid = has_valid_sizes(request);
    if (valid && layer_ && layer_->retarget(request)) return;
    stop();
    if (valid && !sender.is_closed()) layer_ = DetailLayer::start(request, std::move(sender), seats_);
}

void View::request_keyframe() const {
    if (layer_) layer_->request_keyframe();
}

void View::stop() {
    if (const auto layer = std::exchange(layer_, nullptr)) layer->stop();
}

float base_share(const std::string& service_name) {
    const auto details = view_details().lock();
    const auto views_it = [&](const auto& entry) { return entry.second.service_name == service_name; };
    return std::ranges::any_of(*details, views_it) ? BASE_SHARE_UNDER_DETAIL : 1.0f;
}

std::optional<prask::Size> base_size(std::size_t display, prask::Size full) {
    const auto wishes = view_bases().copy();
    if (wishes.empty()) return std::nullopt;

    prask::Size largest;
    for (const AuthedConn& viewer : live_connections().authorized(SessionScope::Remote)) {
        const auto wish = wishes.find(viewer.conn_id);
        if (wish == wishes.end() || std::cmp_not_equal(wish->second.display, display)) return std::nullopt;
        largest.width = std::max(largest.width, wish->second.size.width);
        largest.height = std::max(largest.height, wish->second.size.height);
    }
    return reduced_size(full, largest);
}

std::optional<prask::Size> reduced_size(prask::Size full, prask::Size wish) {
    if (full.pixels() <= 0 || wish.pixels() <= 0) return std::nullopt;
    const double factor =
        std::min(static_cast<double>(wish.width) / full.width, static_cast<double>(wish.height) / full.height);
    if (factor >= 1.0) return std::nullopt;
    const auto side = [factor](int pixels) {
        return std::max(2 * static_cast<int>(pixels * factor / 2), SMALLEST_BASE_SIDE);
    };
    return prask::Size{side(full.width), side(full.height)};
}

void report_detail(const DetailLayer* layer, std::optional<Detail> detail) {
    // Under the quality control's lock, or two layers could leave it with the older of their sums.
    const auto qos = video_qos().lock();
    const auto details = view_details().lock();
    if (detail) {
        (*details)[layer] = std::move(*detail);
    } else {
        details->erase(layer);
    }
    std::uint32_t total = 0;
    for (const auto& [key, entry] : *details) total += entry.kbps;
    qos->set_view_kbps(total);
}

}  // namespace kelvoran::server::video_view
