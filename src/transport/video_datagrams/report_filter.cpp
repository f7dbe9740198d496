#include "transport/video_datagrams/report_filter.h"

#include "base/message.h"

namespace kelvoran::relay_quic {
namespace {

/// Reports go on at their pace this long after the last datagram, for the host's tail marker.
constexpr auto QUIET_AFTER = 1s;
constexpr auto STILL_REPORT_PERIOD = 2s;

}  // namespace

bool ReportFilter::should_send(const vadro::VideoDatagramReport& report, Instant now) {
    if (report.kbps() != 0 || report.packets() != 0) datagrams_at_ = now;
    vadro::VideoDatagramReport content = report;
    content.clear_kbps();
    std::string said = content.SerializeAsString();

    const bool quiet = !datagrams_at_ || now - *datagrams_at_ >= QUIET_AFTER;
    if (quiet && said == said_ && sent_at_ && now - *sent_at_ < STILL_REPORT_PERIOD) return false;
    said_ = std::move(said);
    sent_at_ = now;
    return true;
}

}  // namespace kelvoran::relay_quic
