// The damage extension says where the screen was drawn on, and only those rows are fetched. Much drawing changes
// nothing (a compositor repaints everything for a blinking caret), so a hash of each band of rows has the last word.

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

#include "platform/linux/screen/shared_image.h"
#include "platform/linux/x11/monitors.h"
#include "platform/screens.h"

namespace platform {
namespace {

/// Few enough for a band to stay in the processor's cache while it is made opaque and then hashed.
constexpr int BAND_ROWS = 16;

constexpr std::uint32_t OPAQUE = 0xff000000;

struct Band {
    std::optional<std::uint64_t> hash;  ///< Of what was last handed out.
    bool damaged = true;
};

class DamageStream final : public ScreenStream {
public:
    DamageStream(x11::Connection x, const x11::Monitor& monitor, x11::SharedImage image)
        : x_(std::move(x)),
          id_(monitor.id),
          bounds_(monitor.bounds),
          image_(std::move(image)),
          bands_((bounds_.height + BAND_ROWS - 1) / BAND_ROWS) {}

    Result<> watch();
    Result<std::optional<ScreenImage>> next(Instant deadline) override;

private:
    Result<> await_damage(Instant deadline);
    Result<> check_geometry() const;
    Result<> collect_damage();
    Result<> fetch_damaged_bands();
    std::vector<Rect> settle_damaged_bands();

    int top_of(const Band& band) const { return static_cast<int>(&band - bands_.data()) * BAND_ROWS; }
    int bottom_of(const Band& band) const { return std::min(top_of(band) + BAND_ROWS, bounds_.height); }

    x11::Connection x_;
    DisplayId id_;
    Rect bounds_;
    x11::SharedImage image_;
    std::vector<Band> bands_;
    std::vector<Rect> changed_;

    xcb_damage_damage_t damage_ = XCB_NONE;
    xcb_xfixes_region_t region_ = XCB_NONE;
    std::uint8_t damage_event_ = 0;
    bool damaged_ = true;
    bool geometry_in_doubt_ = true;  ///< It may have changed before `watch` began to listen.
};

Result<> DamageStream::watch() {
    const auto* damage = x_.extension(xcb_damage_id);
    if (!damage || !x_.extension(xcb_xfixes_id)) return fail("The X server reports no damage");
    damage_event_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    TRY(x_.reply(xcb_xfixes_query_version_reply, xcb_xfixes_query_version(x_, 2, 0)));
    TRY(x_.reply(xcb_damage_query_version_reply, xcb_damage_query_version(x_, 1, 1)));

    // The root window is told of every change to the screen's size or its monitors.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_, x_.root(), XCB_CW_EVENT_MASK, &events);
    region_ = xcb_generate_id(x_);
    xcb_xfixes_create_region(x_, region_, 0, nullptr);
    damage_ = xcb_generate_id(x_);
    return x_.check(xcb_damage_create_checked(x_, damage_, x_.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
}

Result<std::optional<ScreenImage>> DamageStream::next(Instant deadline) {
    do {
        TRY(await_damage(deadline));
        if (!damaged_) break;

        const Instant taken_at = Clock::now();
        TRY(collect_damage());
        TRY(fetch_damaged_bands());
        damaged_ = false;
        if (auto changed = settle_damaged_bands(); !changed.empty()) {
            changed_ = std::move(changed);
            return ScreenImage{.pixels = image_.bytes(),
                               .stride = image_.stride(),
                               .width = bounds_.width,
                               .height = bounds_.height,
                               .changed = changed_,
                               .taken_at = taken_at};
        }
    } while (Clock::now() < deadline);
    return std::nullopt;
}

/// Returns once there is damage and no event is left unread, or at the deadline.
Result<> DamageStream::await_damage(Instant deadline) {
    while (true) {
        if (geometry_in_doubt_) TRY(check_geometry());
        geometry_in_doubt_ = false;

        const x11::Event event = TRY(x_.wait_for_event(damaged_ ? Instant{} : deadline));
        if (!event) return ok();
        (x11::type_of(*event) == damage_event_ ? damaged_ : geometry_in_doubt_) = true;
    }
}

Result<> DamageStream::check_geometry() const {
    if (TRY(x11::find_monitor(x_, id_)).bounds != bounds_) return fail("display {} has moved or changed size", id_);
    return ok();
}

/// Taking the damage before the pixels means that whatever is drawn in between is reported again.
Result<> DamageStream::collect_damage() {
    xcb_damage_subtract(x_, damage_, XCB_NONE, region_);
    const auto region = TRY(x_.reply(xcb_xfixes_fetch_region_reply, xcb_xfixes_fetch_region(x_, region_)));
    for (const xcb_rectangle_t& part : std::span(xcb_xfixes_fetch_region_rectangles(region.get()),
                                                 xcb_xfixes_fetch_region_rectangles_length(region.get()))) {
        const Rect shown = bounds_.intersection({part.x, part.y, part.width, part.height});
        if (shown.empty()) continue;
        const int first = (shown.y - bounds_.y) / BAND_ROWS;
        const int last = (shown.bottom() - 1 - bounds_.y) / BAND_ROWS;
        for (int index = first; index <= last; ++index) bands_[index].damaged = true;
    }
    return ok();
}

/// One request for each run of bands.
Result<> DamageStream::fetch_damaged_bands() {
    auto first = bands_.begin();
    while ((first = std::ranges::find_if(first, bands_.end(), &Band::damaged)) != bands_.end()) {
        const auto end = std::ranges::find_if_not(first, bands_.end(), &Band::damaged);
        TRY(image_.fetch_rows(x_, top_of(*first), bottom_of(end[-1]) - top_of(*first)));
        first = end;
    }
    return ok();
}

/// Gives the bands that have really changed. Each counts in its whole width: it was fetched after its damage was taken,
/// so it may hold later drawing, whose own report will then find the hash unchanged.
std::vector<Rect> DamageStream::settle_damaged_bands() {
    std::vector<Rect> changed;
    for (Band& band : bands_) {
        if (!band.damaged) continue;
        const Rect part{0, top_of(band), bounds_.width, bottom_of(band) - top_of(band)};
        const auto pixels = image_.rows(part.y, part.height);
        for (std::uint32_t& pixel : pixels) pixel |= OPAQUE;
        const std::uint64_t hash = XXH3_64bits(pixels.data(), pixels.size_bytes());
        if (hash != band.hash) changed.push_back(part);
        band = {.hash = hash, .damaged = false};
    }
    return changed;
}

}  // namespace

Result<std::unique_ptr<ScreenStream>> ScreenStream::open(DisplayId display) {
    auto x = TRY(x11::Connection::open());
    const auto monitor = TRY(x11::find_monitor(x, display));
    auto image = TRY(x11::SharedImage::create(x, monitor.bounds));
    auto stream = std::make_unique<DamageStream>(std::move(x), monitor, std::move(image));
    TRY(stream->watch());
    return stream;
}

}  // namespace platform
