// What has the keyboard focus on the desktop.
#pragma once

#include <memory>
#include <optional>

#include "platform/geometry.h"
#include "platform/screens.h"

namespace platform {

/// Any thread may ask.
std::optional<Rect> focused_window_frame();

/// Characters of an element's text; an insertion point has length 0.
struct TextRange {
    std::int32_t location = 0;
    std::int32_t length = 0;
};

enum class FocusRole : std::uint8_t { Other, Text, Password, Terminal };

struct FocusedElement {
    FocusRole role = FocusRole::Other;
    std::optional<TextRange> selection{};
};

/// Looks inside the focused window. Whatever can't be found out is absent: an application that doesn't answer is
/// given a tenth of a second. One thread at a time may use it.
class Focus {
public:
    static std::unique_ptr<Focus> open();
    virtual ~Focus() = default;

    virtual std::optional<Rect> window() = 0;
    virtual std::optional<Rect> dock() = 0;
    virtual std::optional<FocusedElement> element() = 0;
    /// Where characters of the element last returned by `element` are drawn.
    virtual std::optional<Rect> bounds_for_range(TextRange range) = 0;
};

}  // namespace platform
