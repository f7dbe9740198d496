// Arithmetic for an application's viewport. Nothing here touches a session.

#include <cmath>

#include "pavrinel.h"

namespace {

/// With half the view or more as margin, no place would be left for the target.
constexpr double LARGEST_MARGIN = 0.49;

/// The gain of a trackpad stroke grows evenly between these two speeds.
constexpr double SLOW_STROKE = 150;
constexpr double FAST_STROKE = 1500;
constexpr double LARGEST_GAIN = 3;

/// A smaller enlargement of what we already receive is not worth a second encoder on the host.
constexpr double WORTHWHILE_ZOOM = 1.15;

/// A rectangle's extent along one axis.
struct Span {
    double start;
    double length;

    double end() const { return start + length; }
};

/// Between 0 and `limit`; 0 when that range is empty.
double within(double value, double limit) {
    return std::fmin(std::fmax(value, 0), std::fmax(limit, 0));
}

double even(double size) {
    return 2 * std::floor(std::fmax(size, 0) / 2);
}

double origin_showing(Span target, Span view, double margin_fraction) {
    const double margin = view.length * within(margin_fraction, LARGEST_MARGIN);
    if (target.length > view.length - 2 * margin) return target.start + (target.length - view.length) / 2;
    if (target.start < view.start + margin) return target.start - margin;
    if (target.end() > view.end() - margin) return target.end() + margin - view.length;
    return view.start;
}

/// Centred on the visible part of the display, and no smaller than the output so that the host never enlarges it.
Span region_around(Span view, double output_length, double display_length) {
    const double first = std::fmax(view.start, 0);
    const double last = std::fmin(view.end(), display_length);
    const double length = std::fmin(std::fmax(last - first, output_length), display_length);
    const double start = within((first + last - length) / 2, display_length - length);
    return {std::round(start), std::round(length)};
}

}  // namespace

zq_point zq_clamp_point(double x, double y, double width, double height) {
    return {within(x, width - 1), within(y, height - 1)};
}

zq_point zq_follow_origin(double origin_x, double origin_y, double view_width, double view_height, double content_width,
                          double content_height, zq_rect target, double margin) {
    const double x = origin_showing({target.x, target.width}, {origin_x, view_width}, margin);
    const double y = origin_showing({target.y, target.height}, {origin_y, view_height}, margin);
    return {within(x, content_width - view_width), within(y, content_height - view_height)};
}

zq_motion zq_trackpad_motion(double dx, double dy, double dt, double scale) {
    const double speed = dt > 0 ? std::hypot(dx, dy) / dt : 0;
    const double gain = std::lerp(1.0, LARGEST_GAIN, within((speed - SLOW_STROKE) / (FAST_STROKE - SLOW_STROKE), 1));
    return {dx * scale * gain, dy * scale * gain};
}

zq_view zq_view_request(double view_x, double view_y, double view_width, double view_height, double display_width,
                        double display_height, double output_width, double output_height, double received_width) {
    zq_view request{};
    request.base_width = even(output_width);
    request.base_height = even(output_height);

    const bool measurable = display_width > 0 && display_height > 0 && view_width > 0 && output_width > 0;
    const double received_scale = received_width > 0 ? received_width / display_width : 1;
    if (!measurable || output_width / view_width <= WORTHWHILE_ZOOM * received_scale) return request;

    request.out_width = even(std::fmin(output_width, display_width));
    request.out_height = even(std::fmin(output_height, display_height));
    const Span across = region_around({view_x, view_width}, request.out_width, display_width);
    const Span down = region_around({view_y, view_height}, request.out_height, display_height);
    request.x = across.start;
    request.y = down.start;
    request.width = across.length;
    request.height = down.length;
    return request;
}
