#include "prask/pixels.h"

#include <array>
#include <utility>

namespace prask {

std::string_view to_string(Pixfmt pixfmt) {
    constexpr std::array NAMES{"BGRA", "RGBA", "RGB565LE", "I420", "NV12", "I444"};
    return NAMES.at(std::to_underlying(pixfmt));
}

}  // namespace prask
