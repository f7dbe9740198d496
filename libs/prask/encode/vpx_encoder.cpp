#include "prask/encode/vpx_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <vector>

#include "prask/encode/planar.h"
#include "prask/errcode.h"
#include "prask/latency_stats.h"

namespace prask {
namespace {

constexpr Quantizers COARSEST{.min = 36, .max = 56};
constexpr Quantizers FINEST{.min = 0, .max = 37};

/// The side of a block of the active map.
constexpr int BLOCK = 16;

/// A frame at the finest quantizer that spends no more than a byte on this many pixels had nothing left to add.
constexpr std::int64_t SETTLED_PIXELS_PER_BYTE = 4096;

struct Control {
    int id;
    int value;
};

constexpr Control VP8_CONTROLS[] = {{VP8E_SET_CPUUSED, 12}};
constexpr Control VP9_CONTROLS[] = {
    {VP8E_SET_CPUUSED, 6},      {VP9E_SET_ROW_MT, 1},
    {VP9E_SET_TILE_COLUMNS, 4}, {VP9E_SET_TUNE_CONTENT, VP9E_CONTENT_SCREEN},
    {VP9E_SET_AQ_MODE, 3},  // cyclic refresh
};

constexpr int blocks(int pixels) {
    return (pixels + BLOCK - 1) / BLOCK;
}

/// Slot 0 is the golden frame and slot 1 the alternate reference.
vpx_enc_frame_flags_t reference_flags(RefSetup setup) {
    constexpr int NOTHING_BUT_LAST = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF;
    constexpr int KEEP_SLOTS = VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
    const bool golden = setup.slot == 0;
    switch (setup.kind) {
        case RefSetup::Kind::Plain: return NOTHING_BUT_LAST | KEEP_SLOTS;
        case RefSetup::Kind::Mark: return NOTHING_BUT_LAST | (golden ? VP8_EFLAG_NO_UPD_ARF : VP8_EFLAG_NO_UPD_GF);
        case RefSetup::Kind::Recover:
            return VP8_EFLAG_NO_REF_LAST | (golden ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF) | KEEP_SLOTS;
    }
    std::unreachable();
}

class VpxEncoder final : public EncoderApi {
public:
    VpxEncoder(const EncoderCfg& cfg, bool i444)
        : codec_(cfg.codec),
          size_(cfg.size),
          layout_(planar_layout(cfg.size, i444)),
          stats_(is_vp9() ? "VP9 encode" : "VP8 encode"),
          changed_map_(static_cast<std::size_t>(blocks(size_.width)) * blocks(size_.height)) {}
    VpxEncoder(VpxEncoder&&) = delete;
    ~VpxEncoder() override { vpx_codec_destroy(&context_); }

    Result<> open(const EncoderCfg& cfg);

    Result<vadro::VideoFrame> encode_to_message(const EncodeInput& input, std::int64_t ms) override;
    const EncodeYuvFormat& yuvfmt() const override { return layout_; }
    Result<> set_quality(float ratio) override;
    std::uint32_t bitrate() const override { return config_.rc_target_bitrate; }
    bool request_keyframe() override { return keyframe_requested_ = true; }
    void set_changed(std::optional<std::span<const platform::Rect>> regions) override;
    bool converged() const override { return converged_; }

    bool set_refs(RefSetup setup) override {
        refs_.set(setup);
        return true;
    }

private:
    bool is_vp9() const { return codec_ == CodecFormat::VP9; }
    bool is_i444() const { return layout_.pixfmt == Pixfmt::I444; }

    void update_active_map(bool recovering);
    Result<> submit(const vpx_image_t* image, std::int64_t ms, vpx_enc_frame_flags_t flags,
                    vadro::EncodedVideoFrames& out);
    bool has_settled(const vadro::EncodedVideoFrames& out);

    CodecFormat codec_;
    Size size_;
    EncodeYuvFormat layout_;
    LatencyStats stats_;
    vpx_codec_ctx_t context_{};
    vpx_codec_enc_cfg_t config_{};
    PendingRefs refs_;
    bool keyframe_requested_ = false;
    bool converged_ = false;

    std::vector<std::uint8_t> changed_map_;
    bool changed_known_ = false;
    bool active_map_set_ = false;
    bool active_map_refused_ = false;
};

Result<> VpxEncoder::open(const EncoderCfg& cfg) {
    vpx_codec_iface_t* codec = is_vp9() ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
    TRY(check_status(vpx_codec_enc_config_default(codec, &config_, 0)));
    config_.g_w = size_.width;
    config_.g_h = size_.height;
    config_.g_timebase = {1, 1000};
    config_.g_threads = encoder_thread_num(size_);
    config_.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    config_.g_profile = is_i444() ? 1 : 0;
    config_.g_lag_in_frames = 0;  // Every picture is flushed at once, so a look-ahead would only cost memory.
    config_.rc_end_usage = VPX_CBR;
    config_.rc_undershoot_pct = 95;
    config_.rc_dropframe_thresh = 25;
    if (cfg.keyframe_interval) {
        config_.kf_min_dist = 0;
        config_.kf_max_dist = *cfg.keyframe_interval;
    } else {
        config_.kf_mode = VPX_KF_DISABLED;
    }
    apply_quality(config_, cfg.quality, COARSEST, FINEST);
    TRY(check_status(vpx_codec_enc_init(&context_, codec, &config_, 0)));

    for (const auto [id, value] : is_vp9() ? std::span<const Control>(VP9_CONTROLS) : VP8_CONTROLS) {
        TRY(check_status(vpx_codec_control_(&context_, id, value)));
    }
    return {};
}

Result<vadro::VideoFrame> VpxEncoder::encode_to_message(const EncodeInput& input, std::int64_t ms) {
    const Instant start = Clock::now();
    const auto planes = TRY(planes_of(input, layout_));
    vpx_image_t image;
    if (!vpx_img_wrap(&image, is_i444() ? VPX_IMG_FMT_I444 : VPX_IMG_FMT_I420, size_.width, size_.height, 1,
                      const_cast<std::uint8_t*>(planes.data()))) {
        return fail("Failed to encode: {}", errcode(0));
    }
    point_at_planes(image, planes, layout_);

    const auto refs = refs_.take();
    update_active_map(refs && refs->kind == RefSetup::Kind::Recover);
    vpx_enc_frame_flags_t flags = refs ? reference_flags(*refs) : 0;
    if (keyframe_requested_) flags = VPX_EFLAG_FORCE_KF;

    vadro::VideoFrame frame;
    auto& out = mutable_encoded_frames(frame, codec_);
    if (auto done = submit(&image, ms, flags, out); !done) return fail("Failed to encode: {}", done.error());
    if (auto done = submit(nullptr, -1, 0, out); !done) return fail("Failed to flush: {}", done.error());
    stats_.record(Clock::now() - start);

    converged_ = !out.frames().empty() && has_settled(out);
    if (out.frames().empty()) return fail(NO_OUTPUT);
    keyframe_requested_ = false;
    std::ranges::fill(changed_map_, 0);
    return frame;
}

Result<> VpxEncoder::submit(const vpx_image_t* image, std::int64_t ms, vpx_enc_frame_flags_t flags,
                            vadro::EncodedVideoFrames& out) {
    TRY(check_status(vpx_codec_encode(&context_, image, ms, 1, flags, VPX_DL_REALTIME)));
    vpx_codec_iter_t iterator = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&context_, &iterator)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        append_packet(out, packet->data.frame, packet->data.frame.flags & VPX_FRAME_IS_KEY);
    }
    return {};
}

bool VpxEncoder::has_settled(const vadro::EncodedVideoFrames& out) {
    int quantizer = -1;
    vpx_codec_control(&context_, VP8E_GET_LAST_QUANTIZER_64, &quantizer);
    std::int64_t bytes = 0;
    for (const auto& frame : out.frames()) bytes += std::ssize(frame.data());
    return quantizer >= 0 && std::cmp_less_equal(quantizer, config_.rc_min_quantizer) &&
           bytes * SETTLED_PIXELS_PER_BYTE <= size_.pixels();
}

void VpxEncoder::set_changed(std::optional<std::span<const platform::Rect>> regions) {
    changed_known_ = regions.has_value();
    if (!regions) return;
    for (const platform::Rect& region : *regions) {
        const platform::Rect part = region.intersection({0, 0, size_.width, size_.height});
        for (int row = part.y / BLOCK; row < blocks(part.bottom()); ++row) {
            const auto start = changed_map_.begin() + std::ptrdiff_t{row} * blocks(size_.width);
            std::fill(start + part.x / BLOCK, start + blocks(part.right()), 1);
        }
    }
}

void VpxEncoder::update_active_map(bool recovering) {
    // Against any reference but the last frame, every block may have changed.
    const bool wanted = std::exchange(changed_known_, false) && !keyframe_requested_ && !recovering;
    if (active_map_refused_ || (!wanted && !active_map_set_)) return;

    vpx_active_map_t map{.active_map = wanted ? changed_map_.data() : nullptr,
                         .rows = static_cast<unsigned>(blocks(size_.height)),
                         .cols = static_cast<unsigned>(blocks(size_.width))};
    if (const int status = vpx_codec_control(&context_, VP8E_SET_ACTIVEMAP, &map)) {
        LOG_WARN("active map refused ({}); coding whole frames", status);
        active_map_refused_ = true;
        return;
    }
    active_map_set_ = wanted;
}

Result<> VpxEncoder::set_quality(float ratio) {
    vpx_codec_enc_cfg_t changed = config_;
    apply_quality(changed, ratio, COARSEST, FINEST);
    TRY(check_status(vpx_codec_enc_config_set(&context_, &changed)));
    config_ = changed;
    return {};
}

}  // namespace

Result<std::unique_ptr<EncoderApi>> make_vpx_encoder(const EncoderCfg& cfg, bool i444) {
    if (!is_vpx(cfg.codec)) return fail("encoder type mismatch");
    auto encoder = std::make_unique<VpxEncoder>(cfg, i444);
    TRY(encoder->open(cfg));
    return encoder;
}

}  // namespace prask
