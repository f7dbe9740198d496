#include <cstdint>
// The library's header relies on the one above.
#include <x264.h>

#include <algorithm>

#include "prask/encode/encoder_cfg.h"
#include "prask/encode/vt/software_session.h"
#include "prask/errcode.h"
#include "rt/owner.h"

namespace prask {
namespace {

constexpr float RATE_FACTOR = 20;

/// A frame that the cap held back by no more than this looks the same as one that it left alone.
constexpr float UNSEEN_RATE_FACTOR_LOSS = 3;

class X264Session final : public CompressionSession {
public:
    explicit X264Session(const Config& config) : kbps_(config.kbps), low_latency_(config.low_latency) {}

    Result<> open(const Config& config);
    void set_bitrate(std::uint32_t kbps) override { kbps_ = kbps; }
    Result<Output> encode(const PixelBuffer& picture, const Request& request) override;

private:
    bool update_cap(std::int64_t frame_ms);

    std::uint32_t kbps_;
    bool low_latency_;
    x264_param_t settings_{};
    rt::Handle<x264_t, x264_encoder_close> encoder_;
    std::int64_t frames_ = 0;
    std::int64_t last_ms_ = 0;
};

/// The library refills its bucket by the frame: to refill it by the clock it would have to hold each picture back until
/// it saw the next. Scaling the cap by the time that a frame really took makes the bit rate hold per second. Tells
/// whether the settings changed, which mere jitter doesn't make them.
bool X264Session::update_cap(std::int64_t frame_ms) {
    constexpr int STEPS_PER_FRAME = 4;
    constexpr std::int64_t LONGEST_FRAME_MS = 250;  // What the smaller bucket holds with room to spare.
    const std::int64_t steps = (std::min(frame_ms, LONGEST_FRAME_MS) * NOMINAL_FPS * STEPS_PER_FRAME + 500) / 1000;
    const auto max_kbps = static_cast<int>(kbps_ * std::max<std::int64_t>(steps, 1) / STEPS_PER_FRAME);
    const int bucket = burst_kbits(static_cast<int>(kbps_), low_latency_);

    const bool changed = max_kbps != settings_.rc.i_vbv_max_bitrate || bucket != settings_.rc.i_vbv_buffer_size;
    settings_.rc.i_vbv_max_bitrate = max_kbps;
    settings_.rc.i_vbv_buffer_size = bucket;
    return changed;
}

Result<> X264Session::open(const Config& config) {
    TRY(check_status(x264_param_default_preset(&settings_, "ultrafast", "zerolatency")));
    settings_.i_log_level = X264_LOG_NONE;
    settings_.i_csp = X264_CSP_NV12;
    settings_.i_width = config.size.width;
    settings_.i_height = config.size.height;
    settings_.i_threads = static_cast<int>(encoder_thread_num(config.size));
    settings_.i_fps_num = NOMINAL_FPS;
    settings_.i_fps_den = 1;
    settings_.i_keyint_max = static_cast<int>(config.keyframe_interval.value_or(X264_KEYINT_MAX_INFINITE));
    settings_.i_scenecut_threshold = 0;
    settings_.b_repeat_headers = 1;
    settings_.b_annexb = 1;
    settings_.vui.i_colmatrix = BT601_MATRIX;
    settings_.rc.i_rc_method = X264_RC_CRF;
    settings_.rc.f_rf_constant = RATE_FACTOR;
    update_cap(1000 / NOMINAL_FPS);

    encoder_.reset(x264_encoder_open(&settings_));
    if (!encoder_) return fail(errcode(-1));
    x264_encoder_parameters(encoder_.get(), &settings_);
    return {};
}

Result<CompressionSession::Output> X264Session::encode(const PixelBuffer& picture, const Request& request) {
    const std::int64_t frame_ms = frames_ == 0 ? 1000 / NOMINAL_FPS : request.ms - last_ms_;
    last_ms_ = request.ms;
    if (update_cap(frame_ms)) TRY(check_status(x264_encoder_reconfig(encoder_.get(), &settings_)));

    x264_picture_t in;
    x264_picture_init(&in);
    in.i_type = request.keyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = frames_++;
    in.img = {.i_csp = X264_CSP_NV12,
              .i_plane = 2,
              .i_stride = {picture.stride, picture.stride},
              .plane = {const_cast<std::uint8_t*>(picture.y), const_cast<std::uint8_t*>(picture.uv)}};

    x264_picture_t out;
    x264_nal_t* units = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder_.get(), &units, &count, &in, &out);
    if (size < 0) return fail(errcode(size));
    if (size == 0) return Output{.kind = Output::Kind::Dropped};
    // The units of a frame lie end to end.
    return Output{.data = Bytes(reinterpret_cast<const char*>(units[0].p_payload), size),
                  .key = out.b_keyframe != 0,
                  .starved = out.prop.f_crf_avg > RATE_FACTOR + UNSEEN_RATE_FACTOR_LOSS};
}

}  // namespace

Result<std::unique_ptr<CompressionSession>> make_x264_session(const CompressionSession::Config& config) {
    auto session = std::make_unique<X264Session>(config);
    TRY(session->open(config));
    return session;
}

}  // namespace prask
