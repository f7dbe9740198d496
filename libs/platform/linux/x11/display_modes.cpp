// Display modes through RandR.

#include "platform/display_modes.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/x11/desktop.h"
#include "platform/linux/x11/monitors.h"

namespace platform {
namespace {

/// Modes that are all sold as 60 Hz run at anything from 59.8 to 60.3.
constexpr double SAME_REFRESH_RATE_HZ = 0.6;

/// 0 for the modes of virtual displays, which have no timing.
double refresh_rate(const xcb_randr_mode_info_t& mode) {
    const double pixels = static_cast<double>(mode.htotal) * mode.vtotal;
    return pixels == 0 ? 0 : mode.dot_clock / pixels;
}

bool same_refresh_rate(const xcb_randr_mode_info_t& a, const xcb_randr_mode_info_t& b) {
    return refresh_rate(a) == 0 || refresh_rate(b) == 0 ||
           std::abs(refresh_rate(a) - refresh_rate(b)) < SAME_REFRESH_RATE_HZ;
}

/// A display's output, and the controller that scans the picture out to it.
class Output {
public:
    static Result<Output> of(DisplayId display) {
        Output output;
        output.x_ = TRY(x11::shared_connection());
        const x11::Connection& x = *output.x_;
        const auto monitor = TRY(x11::find_monitor(x, display));
        if (monitor.outputs.empty()) return fail("The display has no output of its own");
        output.resources_ = TRY(
            x.reply(xcb_randr_get_screen_resources_current_reply, xcb_randr_get_screen_resources_current(x, x.root())));
        output.info_ = TRY(x.reply(xcb_randr_get_output_info_reply,
                                   xcb_randr_get_output_info(x, monitor.outputs.front(), XCB_CURRENT_TIME)));
        output.crtc_ = TRY(output.crtc_info(output.info_->crtc));
        return output;
    }

    /// As the desktop sees it, which for a display on its side is the other way round.
    DisplayMode size_of(const xcb_randr_mode_info_t& mode) const {
        const bool on_its_side =
            (crtc_->rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
        return on_its_side ? DisplayMode{mode.height, mode.width} : DisplayMode{mode.width, mode.height};
    }

    DisplayMode current_size() const { return size_of(mode_info(crtc_->mode)); }

    std::vector<xcb_randr_mode_info_t> usable_modes() const {
        std::vector<xcb_randr_mode_info_t> modes;
        for (const auto id : std::span(xcb_randr_get_output_info_modes(info_.get()), info_->num_modes)) {
            const auto mode = mode_info(id);
            if (same_refresh_rate(mode, mode_info(crtc_->mode))) modes.push_back(mode);
        }
        return modes;
    }

    /// The screen must hold every display at every moment: so it grows first and shrinks last.
    Result<> switch_to(const xcb_randr_mode_info_t& mode) const {
        const x11::Connection& x = *x_;
        const auto screen = TRY(x.reply(xcb_get_geometry_reply, xcb_get_geometry(x, x.root())));
        const DisplayMode needed = TRY(screen_size_with(size_of(mode)));
        TRY(resize_screen({std::max<int>(needed.width, screen->width), std::max<int>(needed.height, screen->height)}));

        const auto outcome =
            x.reply(xcb_randr_set_crtc_config_reply,
                    xcb_randr_set_crtc_config(x, info_->crtc, XCB_CURRENT_TIME, resources_->config_timestamp, crtc_->x,
                                              crtc_->y, mode.id, crtc_->rotation, crtc_->num_outputs,
                                              xcb_randr_get_crtc_info_outputs(crtc_.get())));
        if (outcome && (*outcome)->status == XCB_RANDR_SET_CONFIG_SUCCESS) return resize_screen(needed);
        TRY(resize_screen({screen->width, screen->height}));
        return fail("The X server refused the mode");
    }

private:
    Result<x11::Owned<xcb_randr_get_crtc_info_reply_t>> crtc_info(xcb_randr_crtc_t crtc) const {
        return x_->reply(xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(*x_, crtc, XCB_CURRENT_TIME));
    }

    xcb_randr_mode_info_t mode_info(xcb_randr_mode_t id) const {
        const std::span modes(xcb_randr_get_screen_resources_current_modes(resources_.get()), resources_->num_modes);
        const auto found = std::ranges::find(modes, id, &xcb_randr_mode_info_t::id);
        return found == modes.end() ? xcb_randr_mode_info_t{} : *found;
    }

    Result<DisplayMode> screen_size_with(DisplayMode own_size) const {
        DisplayMode size;
        for (const auto id :
             std::span(xcb_randr_get_screen_resources_current_crtcs(resources_.get()), resources_->num_crtcs)) {
            const auto crtc = TRY(crtc_info(id));
            const DisplayMode extent = id == info_->crtc ? own_size : DisplayMode{crtc->width, crtc->height};
            size.width = std::max(size.width, crtc->x + extent.width);
            size.height = std::max(size.height, crtc->y + extent.height);
        }
        return size;
    }

    /// The size in millimetres follows, so that applications see the same density.
    Result<> resize_screen(DisplayMode size) const {
        const xcb_screen_t& screen = x_->screen();
        const int width_mm = std::max(1, size.width * screen.width_in_millimeters / screen.width_in_pixels);
        const int height_mm = std::max(1, size.height * screen.height_in_millimeters / screen.height_in_pixels);
        return x_->check(
            xcb_randr_set_screen_size_checked(*x_, x_->root(), size.width, size.height, width_mm, height_mm));
    }

    std::shared_ptr<const x11::Connection> x_;
    x11::Owned<xcb_randr_get_screen_resources_current_reply_t> resources_;
    x11::Owned<xcb_randr_get_output_info_reply_t> info_;
    x11::Owned<xcb_randr_get_crtc_info_reply_t> crtc_;
};

}  // namespace

std::optional<std::vector<DisplayMode>> display_modes(DisplayId display) {
    const auto output = Output::of(display);
    if (!output) return std::nullopt;
    std::vector<DisplayMode> sizes;
    for (const auto& mode : output->usable_modes()) sizes.push_back(output->size_of(mode));
    return sizes;
}

std::optional<DisplayMode> current_display_mode(DisplayId display) {
    const auto output = Output::of(display);
    return output ? std::optional(output->current_size()) : std::nullopt;
}

bool set_display_mode(DisplayId display, DisplayMode size) {
    const auto output = Output::of(display);
    if (!output) return false;
    for (const auto& mode : output->usable_modes()) {
        if (output->size_of(mode) != size) continue;
        const auto switched = output->switch_to(mode);
        LOG_IF_FAILED(switched);
        return switched.has_value();
    }
    return false;
}

}  // namespace platform
