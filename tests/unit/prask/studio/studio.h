// Test pictures: making them, showing them on an X server, and telling how well a copy matches.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/screens.h"
#include "prask/encode/encoder_api.h"
#include "prask/pixels.h"

namespace platform::x11 {
class Connection;
}

namespace studio {

/// Opaque BGRA in packed rows.
struct Picture {
    prask::Size size;
    std::vector<std::uint8_t> bgra;

    /// Lines of dark marks, rather like text, on a tinted page that has been scrolled by `scroll` pixels.
    static Picture page(prask::Size size, int scroll = 0);

    void fill(const platform::Rect& area, std::uint32_t rgb);
    Picture crop(const platform::Rect& area) const;
    prask::RawImage view() const;

    bool operator==(const Picture&) const = default;
};

Picture picture_of(const prask::CapturedFrame& frame);

/// Peak signal-to-noise ratio in dB over the colour channels, of `seen`'s top left against all of `expected`.
double psnr(const Picture& expected, const Picture& seen);

/// A picture in the form that an encoder takes.
class EncoderInput {
public:
    EncoderInput(const Picture& picture, const prask::EncodeYuvFormat& layout);

    operator prask::EncodeInput() const;

private:
    prask::EncodeYuvFormat layout_;
    std::vector<std::uint8_t> planes_;
};

/// Draws on the screen that DISPLAY names.
class Canvas {
public:
    Canvas();
    ~Canvas();

    /// Returns once the server has drawn it.
    void show(const Picture& picture, int x = 0, int y = 0);

private:
    std::unique_ptr<platform::x11::Connection> x_;
    std::uint32_t context_;
};

/// Switches the test server's one output to a smaller mode.
void switch_mode(prask::Size size);

/// Splits the test server's screen in two monitors, of which `left` is the primary one.
void split_screen(const platform::Rect& left, const platform::Rect& right);

}  // namespace studio
