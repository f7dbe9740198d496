#include "server/video/qos/user_quality.h"

#include <algorithm>

#include "base/message.h"

namespace kelvoran::server {

std::optional<UserQuality> UserQuality::from_options(std::int32_t image_quality, std::int32_t custom_image_quality) {
    const bool preset_only = image_quality != vadro::ImageQuality::NotSet;
    switch (preset_only ? image_quality : custom_image_quality) {
        case vadro::ImageQuality::Low: return UserQuality{Kind::Low, LOW_RATIO};
        case vadro::ImageQuality::Balanced: return UserQuality{Kind::Balanced, BALANCED_RATIO};
        case vadro::ImageQuality::Best: return UserQuality{Kind::Best, BEST_RATIO};
        default: break;
    }
    if (preset_only || custom_image_quality < 1) return std::nullopt;

    constexpr float LOWEST_CUSTOM_RATIO = 0.2f;
    const auto percent = static_cast<float>(custom_image_quality >> 8 & 0xFFF);
    return UserQuality{Kind::Custom, std::clamp(percent * 2 / 100, LOWEST_CUSTOM_RATIO, MAX_RATIO)};
}

}  // namespace kelvoran::server
