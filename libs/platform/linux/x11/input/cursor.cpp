// The pointer's position, and its shape from XFixes.

#include <xcb/xfixes.h>

#include <algorithm>

#include "platform/cursor.h"
#include "platform/linux/x11/desktop.h"

namespace platform {
namespace {

/// XFixes gives ARGB words with the colours multiplied by alpha.
Bytes straight_rgba(std::span<const std::uint32_t> pixels) {
    Bytes rgba;
    rgba.reserve(pixels.size() * 4);
    for (const std::uint32_t pixel : pixels) {
        const std::uint32_t alpha = pixel >> 24;
        for (const int shift : {16, 8, 0}) {
            const std::uint32_t colour = (pixel >> shift) & 0xFF;
            rgba += static_cast<char>(alpha == 0 ? 0 : std::min(255U, (colour * 255 + alpha / 2) / alpha));
        }
        rgba += static_cast<char>(alpha);
    }
    return rgba;
}

class XFixesCursor final : public CursorWatcher {
public:
    explicit XFixesCursor(x11::Connection x) : x_(std::move(x)) {}

    Result<std::uint64_t> seed() override {
        while (TRY(x_.wait_for_event(Instant{}))) ++seed_;
        return seed_;
    }

    Result<CursorImage> image() override {
        const auto cursor = TRY(x_.reply(xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(x_)));
        const std::span pixels(xcb_xfixes_get_cursor_image_cursor_image(cursor.get()),
                               std::size_t{cursor->width} * cursor->height);
        return CursorImage{
            .width = cursor->width,
            .height = cursor->height,
            .hotspot = {.x = cursor->xhot, .y = cursor->yhot},
            .rgba = straight_rgba(pixels),
        };
    }

private:
    x11::Connection x_;
    std::uint64_t seed_ = 1;
};

}  // namespace

std::optional<Point> pointer_position() {
    const auto connection = x11::shared_connection();
    if (!connection) return std::nullopt;
    const x11::Connection& x = **connection;
    const auto pointer = x.reply(xcb_query_pointer_reply, xcb_query_pointer(x, x.root()));
    if (!pointer) return std::nullopt;
    return Point{.x = (*pointer)->root_x, .y = (*pointer)->root_y};
}

Result<std::unique_ptr<CursorWatcher>> CursorWatcher::open() {
    auto x = TRY(x11::Connection::open());
    TRY(x11::require_xfixes(x));
    TRY(x.check(xcb_xfixes_select_cursor_input_checked(x, x.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR)));
    return std::make_unique<XFixesCursor>(std::move(x));
}

}  // namespace platform
