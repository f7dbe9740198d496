#include "server/video/qos/video_qos.h"

#include <algorithm>

#include "vadro_common/config/config.h"

namespace kelvoran::server {
namespace {

constexpr unsigned DEFAULT_HIGHEST_FPS = 30;
constexpr unsigned MAX_FPS = 120;
constexpr auto NEWCOMER_GRACE = 1s;
constexpr auto RATIO_STEP_INTERVAL = 3s;
/// A display that sent this many frames between two steps is busy.
constexpr std::uint64_t DYNAMIC_FRAMES = 6;
constexpr float LARGEST_RAISE_KBPS = 150;

bool is_valid_fps(std::int64_t fps) {
    return fps >= 1 && fps <= MAX_FPS;
}

}  // namespace

unsigned VideoQoS::UserData::highest_fps() const {
    return std::min(custom_fps.value_or(DEFAULT_HIGHEST_FPS), auto_adjust_fps.value_or(MAX_FPS));
}

VideoQoS::UserData* VideoQoS::find_user(std::int32_t conn_id) {
    const auto found = users_.find(conn_id);
    return found == users_.end() ? nullptr : &found->second;
}

void VideoQoS::add_user(std::int32_t conn_id, bool abr, Instant now) {
    users_[conn_id] = {.joined = now};
    abr_ = abr;
}

void VideoQoS::remove_user(std::int32_t conn_id, Instant now) {
    users_.erase(conn_id);
    if (users_.empty()) {
        *this = VideoQoS(now);
    } else {
        adjust_fps(now);
    }
}

void VideoQoS::set_user_quality(std::int32_t conn_id, std::int32_t image_quality, std::int32_t custom_image_quality) {
    UserData* user = find_user(conn_id);
    const auto quality = UserQuality::from_options(image_quality, custom_image_quality);
    if (!user || !quality) return;
    user->quality = *quality;
    user->quality_serial = ++quality_choices_;
    ratio_ = quality->ratio;
}

void VideoQoS::set_user_custom_fps(std::int32_t conn_id, std::int64_t fps) {
    if (UserData* user = find_user(conn_id); user && is_valid_fps(fps)) user->custom_fps = fps;
}

void VideoQoS::user_auto_adjust_fps(std::int32_t conn_id, std::int64_t fps) {
    if (UserData* user = find_user(conn_id); user && is_valid_fps(fps)) user->auto_adjust_fps = fps;
}

void VideoQoS::user_record(std::int32_t conn_id, bool recording) {
    if (UserData* user = find_user(conn_id)) user->record = recording;
}

void VideoQoS::user_network_delay(std::int32_t conn_id, std::uint32_t delay_ms, Instant now) {
    UserData* user = find_user(conn_id);
    if (!user) return adjust_fps(now);

    const bool first_report = !user->delay.fps();
    const bool reduce_bitrate = user->delay.on_delay(
        delay_ms, {.highest_fps = user->highest_fps(),
                   .quality = latest_quality().ratio,
                   .reduce_possible = abr_usable() && !displays_.empty() && ratio_ > floor_ratio() * 1.02f});
    LOG_TRACE("qos_trace t={} id={} {} ratio={:.3f} reduce_bitrate={}", rt::unix_millis(), conn_id,
              user->delay.describe(delay_ms), ratio_, reduce_bitrate);

    adjust_fps(now);
    if ((first_report || reduce_bitrate) && ratio_step_due(now)) adjust_ratio(false, now);
}

void VideoQoS::user_probe_overdue(std::int32_t conn_id, Duration elapsed, Instant now) {
    UserData* user = find_user(conn_id);
    if (!user || elapsed <= DelayController::OVERDUE_AFTER) return;
    user->delay.on_overdue(elapsed, user->highest_fps());
    LOG_TRACE("qos_trace t={} id={} timeout={} fps={}", rt::unix_millis(), conn_id, rt::to_millis(elapsed),
              *user->delay.fps());
    adjust_fps(now);
}

void VideoQoS::user_transport_report(std::int32_t conn_id, std::uint32_t loss_permille, std::uint32_t kbps,
                                     std::uint32_t sent_kbps) {
    if (UserData* user = find_user(conn_id)) {
        user->transport.on_report({.loss_permille = loss_permille,
                                   .received_kbps = kbps,
                                   .sent_kbps = sent_kbps,
                                   .encoder_kbps = total_kbps()});
    }
}

void VideoQoS::set_can_change_quality(const std::string& name, bool can) {
    if (const auto display = displays_.find(name); display != displays_.end()) display->second.can_change_quality = can;
}

void VideoQoS::set_encoder_kbps(std::uint32_t kbps) {
    encoder_kbps_ = kbps;
    note_bitrate();
}

void VideoQoS::set_view_kbps(std::uint32_t kbps) {
    view_kbps_ = kbps;
    note_bitrate();
}

void VideoQoS::note_bitrate() {
    kbps_per_ratio_ = static_cast<float>(total_kbps()) / applied_ratio_;
}

void VideoQoS::second_tick(const std::string& name, std::uint64_t sent_frames, Instant now) {
    if (const auto display = displays_.find(name); display != displays_.end()) {
        display->second.sent_frames += sent_frames;
    }
    adjust_fps(now);
    if (!abr_usable()) {
        ratio_ = latest_quality().ratio;
    } else if (ratio_step_due(now)) {
        const auto busy = [](const auto& display) { return display.second.sent_frames >= DYNAMIC_FRAMES; };
        adjust_ratio(std::ranges::any_of(displays_, busy), now);
    }
}

float VideoQoS::ratio() {
    applied_ratio_ = ratio_;
    for (const auto& [id, user] : users_) {
        const auto cap = user.transport.kbps();
        if (!cap || kbps_per_ratio_ <= 0) continue;
        const float capped = std::max(static_cast<float>(*cap) / kbps_per_ratio_, UserQuality::MIN_RATIO);
        applied_ratio_ = std::min(applied_ratio_, capped);
    }
    return applied_ratio_;
}

bool VideoQoS::any_user_recording() const {
    return std::ranges::any_of(users_, [](const auto& user) { return user.second.record; });
}

bool VideoQoS::abr_usable() const {
    return abr_ &&
           std::ranges::all_of(displays_, [](const auto& display) { return display.second.can_change_quality; });
}

UserQuality VideoQoS::latest_quality() const {
    const auto latest =
        std::ranges::max_element(users_, {}, [](const auto& user) { return user.second.quality_serial; });
    return latest == users_.end() ? UserQuality{} : latest->second.quality;
}

/// All viewers share one stream, so the slowest sets the pace.
void VideoQoS::adjust_fps(Instant now) {
    fps_ = users_.empty() ? DelayController::INITIAL_FPS : MAX_FPS;
    for (const auto& [id, user] : users_) {
        fps_ = std::min({fps_, user.highest_fps(), user.delay.fps().value_or(DelayController::INITIAL_FPS)});
        if (now - user.joined < NEWCOMER_GRACE) fps_ = std::min(fps_, DelayController::INITIAL_FPS);
    }
}

bool VideoQoS::ratio_step_due(Instant now) const {
    return now - last_ratio_adjust_ >= RATIO_STEP_INTERVAL;
}

void VideoQoS::adjust_ratio(bool dynamic, Instant now) {
    if (!abr_usable() || users_.empty()) return;
    for (auto& [name, display] : displays_) display.sent_frames = 0;

    bool congested = false;
    std::uint32_t worst_delay = 0;
    for (const auto& [id, user] : users_) {
        congested = congested || user.delay.is_congested();
        worst_delay = std::max(worst_delay, user.delay.mean_excess());
    }
    if (congested) {
        lower_ratio();
    } else if (worst_delay < DelayController::TROUBLE_MS) {
        raise_ratio(worst_delay, dynamic);
    } else {
        return;  // Too early to say; look again at the next chance.
    }
    last_ratio_adjust_ = now;
}

void VideoQoS::lower_ratio() {
    float factor = 1;
    for (const auto& [id, user] : users_) {
        if (user.delay.is_congested()) factor = std::min(factor, user.delay.reduction());
    }
    const float before = std::exchange(ratio_, within_bounds(ratio_ * factor));
    for (auto& [id, user] : users_) {
        if (user.delay.is_congested()) user.delay.on_ratio_step(ratio_ < before);
    }
}

void VideoQoS::raise_ratio(std::uint32_t worst_delay_ms, bool dynamic) {
    float factor = 1.05f;
    if (worst_delay_ms < 100) factor = worst_delay_ms < 50 ? 1.15f : 1.1f;
    float raised = dynamic ? ratio_ * factor : ratio_;
    if (const auto kbps = static_cast<float>(total_kbps()); kbps > 0 && ratio_ >= UserQuality::LOW_RATIO) {
        raised = std::min(raised, ratio_ * (kbps + LARGEST_RAISE_KBPS) / kbps);
    }
    ratio_ = within_bounds(raised);
}

float VideoQoS::within_bounds(float ratio) const {
    return std::clamp(ratio, floor_ratio(), latest_quality().ratio);
}

/// How low the ratio may go. A preset keeps a share of its ratio, unless less than that still makes 1 Mbit/s.
float VideoQoS::floor_ratio() const {
    const auto kbps = static_cast<float>(total_kbps());
    const float one_megabit = kbps > 0 ? ratio_ * 1000 / kbps : UserQuality::MAX_RATIO;
    switch (latest_quality().kind) {
        case UserQuality::Kind::Best: return std::clamp(one_megabit, 0.2f, 0.6f);
        case UserQuality::Kind::Balanced: return std::clamp(one_megabit, UserQuality::MIN_RATIO, 0.335f);
        default: return UserQuality::MIN_RATIO;
    }
}

rt::Guarded<VideoQoS>& video_qos() {
    static auto& instance = *new rt::Guarded<VideoQoS>(std::in_place);
    return instance;
}

bool abr_enabled() {
    using namespace vadro_common::config;
    return Config::get_option(keys::ENABLE_ABR) != "N";
}

}  // namespace kelvoran::server
