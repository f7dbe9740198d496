#include "server/video/qos/transport_cap.h"

#include <algorithm>

#include "vadro_common/log_throttle.h"

namespace kelvoran::server {
namespace {

constexpr std::uint32_t HEAVY_LOSS_PERMILLE = 50;
constexpr std::uint32_t HARMLESS_LOSS_PERMILLE = 10;
constexpr std::uint64_t LOWEST_CAP_KBPS = 300;
constexpr unsigned GOOD_REPORTS_PER_STEP = 4;

}  // namespace

void TransportCap::on_report(const Report& report) {
    // Loss while we send well below the encoder's target is none of our making, and a cap would not cure it.
    const bool below_encoder = std::uint64_t{report.sent_kbps} * 100 < std::uint64_t{report.encoder_kbps} * 70;
    if (below_encoder || report.loss_permille <= HARMLESS_LOSS_PERMILLE) {
        if (++good_reports_ == GOOD_REPORTS_PER_STEP) relax(report.encoder_kbps);
        return;
    }
    good_reports_ = 0;
    if (report.loss_permille < HEAVY_LOSS_PERMILLE) return;

    const auto carried =
        static_cast<std::uint32_t>(std::max(std::uint64_t{report.received_kbps} * 85 / 100, LOWEST_CAP_KBPS));
    kbps_ = std::min(carried, kbps_.value_or(carried));
    LOG_THROTTLED(INFO, 1s, "transport cap {} kbps after {}‰ lost at {} kbps (encoder {} kbps)", *kbps_,
                  report.loss_permille, report.received_kbps, report.encoder_kbps);
}

void TransportCap::relax(std::uint32_t encoder_kbps) {
    good_reports_ = 0;
    if (!kbps_) return;
    const std::uint64_t grown = std::uint64_t{*kbps_} + *kbps_ / 10;
    kbps_ = grown < std::uint64_t{encoder_kbps} * 2 ? std::optional<std::uint32_t>(grown) : std::nullopt;
}

}  // namespace kelvoran::server
