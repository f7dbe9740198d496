// The image quality that a viewer has chosen.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvoran::server {

struct UserQuality {
    enum class Kind : std::uint8_t { Best, Balanced, Low, Custom };

    // Ratios stay `float` throughout: as a `double`, 0.67 would fall on the other side of its own threshold.
    static constexpr float BEST_RATIO = 1.5f;
    static constexpr float BALANCED_RATIO = 0.67f;
    static constexpr float LOW_RATIO = 0.5f;
    static constexpr float MIN_RATIO = 0.1f;
    static constexpr float MAX_RATIO = 40.0f;

    /// None when the peer's options make no choice.
    static std::optional<UserQuality> from_options(std::int32_t image_quality, std::int32_t custom_image_quality);

    Kind kind = Kind::Balanced;
    float ratio = BALANCED_RATIO;
};

}  // namespace kelvoran::server
