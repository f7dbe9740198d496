#include <cstdint>
// The library's header relies on the one above.
#include <x264.h>

#include "prask/encode/encoder_cfg.h"
#include "prask/encode/vt/software_session.h"
#include "prask/errcode.h"
#include "rt/owner.h"

namespace prask {
namespace {

class X264Session final : public CompressionSession {
public:
    explicit X264Session(const Config& config) : meter_(config) {}

    Result<> open(const Config& config);
    void set_bitrate(std::uint32_t kbps) override { meter_.set_bitrate(kbps); }
    Result<Output> encode(const PixelBuffer& picture, const Request& request) override;

private:
    void set_cap(RateCap cap) {
        cap_ = cap;
        settings_.rc.i_vbv_max_bitrate = cap.max_kbps;
        settings_.rc.i_vbv_buffer_size = cap.buffer_kbits;
    }

    RateMeter meter_;
    RateCap cap_;
    x264_param_t settings_{};
    rt::Handle<x264_t, x264_encoder_close> encoder_;
    std::int64_t frames_ = 0;
};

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
    set_cap(meter_.cap());

    encoder_.reset(x264_encoder_open(&settings_));
    if (!encoder_) return fail(errcode(-1));
    x264_encoder_parameters(encoder_.get(), &settings_);
    return {};
}

Result<CompressionSession::Output> X264Session::encode(const PixelBuffer& picture, const Request& request) {
    if (const RateCap cap = meter_.advance(request.ms); cap != cap_) {
        set_cap(cap);
        TRY(check_status(x264_encoder_reconfig(encoder_.get(), &settings_)));
    }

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
    return Output{.data = Bytes(reinterpret_cast<const char*>(units[0].p_payload), size), .key = out.b_keyframe != 0};
}

}  // namespace

Result<std::unique_ptr<CompressionSession>> make_x264_session(const CompressionSession::Config& config) {
    auto session = std::make_unique<X264Session>(config);
    TRY(session->open(config));
    return session;
}

}  // namespace prask
