#include "prask/encode/aom_encoder.h"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <bit>

#include "prask/encode/planar.h"
#include "prask/errcode.h"
#include "prask/latency_stats.h"

namespace prask {
namespace {

constexpr Quantizers COARSEST{.min = 24, .max = 40};
constexpr Quantizers FINEST{.min = 5, .max = 10};

struct Control {
    int id;
    int value;
};

constexpr int NEVER_UPDATE_COSTS = 3;

constexpr Control TUNING[] = {
    {AV1E_SET_ENABLE_CDEF, 1},
    {AV1E_SET_DELTAQ_MODE, 0},
    {AV1E_SET_AQ_MODE, 3},  // cyclic refresh
    {AOME_SET_MAX_INTRA_BITRATE_PCT, 300},
    {AV1E_SET_COEFF_COST_UPD_FREQ, NEVER_UPDATE_COSTS},
    {AV1E_SET_MODE_COST_UPD_FREQ, NEVER_UPDATE_COSTS},
    {AV1E_SET_MV_COST_UPD_FREQ, NEVER_UPDATE_COSTS},
    {AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN},
    {AV1E_SET_ENABLE_PALETTE, 1},
    {AV1E_SET_ROW_MT, 1},
    {AV1E_SET_NOISE_SENSITIVITY, 0},
    {AV1E_SET_INTRA_DEFAULT_TX_ONLY, 1},
    {AV1E_SET_DISABLE_TRELLIS_QUANT, 1},
    {AV1E_SET_MAX_REFERENCE_FRAMES, 3},
};

/// Tools that cost more time than they save bits on a desktop.
constexpr int DISABLED_TOOLS[] = {
    AV1E_SET_ENABLE_TPL_MODEL,
    AV1E_SET_ENABLE_ORDER_HINT,
    AV1E_SET_ENABLE_OBMC,
    AV1E_SET_ENABLE_WARPED_MOTION,
    AV1E_SET_ENABLE_GLOBAL_MOTION,
    AV1E_SET_ENABLE_REF_FRAME_MVS,
    AV1E_SET_ENABLE_CFL_INTRA,
    AV1E_SET_ENABLE_SMOOTH_INTRA,
    AV1E_SET_ENABLE_ANGLE_DELTA,
    AV1E_SET_ENABLE_FILTER_INTRA,
    AV1E_SET_ENABLE_DIST_WTD_COMP,
    AV1E_SET_ENABLE_DIFF_WTD_COMP,
    AV1E_SET_ENABLE_DUAL_FILTER,
    AV1E_SET_ENABLE_INTERINTRA_COMP,
    AV1E_SET_ENABLE_INTERINTRA_WEDGE,
    AV1E_SET_ENABLE_INTRA_EDGE_FILTER,
    AV1E_SET_ENABLE_INTRABC,
    AV1E_SET_ENABLE_MASKED_COMP,
    AV1E_SET_ENABLE_PAETH_INTRA,
    AV1E_SET_ENABLE_QM,
    AV1E_SET_ENABLE_RECT_PARTITIONS,
    AV1E_SET_ENABLE_RESTORATION,
    AV1E_SET_ENABLE_SMOOTH_INTERINTRA,
    AV1E_SET_ENABLE_TX64,
};

/// Larger pictures get the fastest setting there is.
int speed_for(Size size) {
    if (size.pixels() <= Size{320, 180}.pixels()) return 8;
    if (size.pixels() <= Size{640, 360}.pixels()) return 9;
    return 10;
}

/// Small superblocks give the threads of a middling picture enough rows to share.
int superblock_for(Size size, unsigned threads) {
    const bool middling = size.pixels() >= Size{960, 540}.pixels() && size.pixels() < Size{1920, 1080}.pixels();
    return threads > 3 && middling ? AOM_SUPERBLOCK_SIZE_64X64 : AOM_SUPERBLOCK_SIZE_DYNAMIC;
}

/// Buffer 0 holds the last frame, and buffers 1 and 2 the slots, as GOLDEN and ALTREF.
aom_svc_ref_frame_config_t reference_config(RefSetup setup) {
    constexpr int LAST = 0;
    constexpr int GOLDEN = 3;
    constexpr int ALTREF = 6;

    aom_svc_ref_frame_config_t config{};
    config.ref_idx[GOLDEN] = 1;
    config.ref_idx[ALTREF] = 2;
    config.refresh[0] = 1;
    if (setup.kind == RefSetup::Kind::Mark) config.refresh[1 + setup.slot] = 1;
    const int slot_reference = setup.slot == 0 ? GOLDEN : ALTREF;
    config.reference[setup.kind == RefSetup::Kind::Recover ? slot_reference : LAST] = 1;
    return config;
}

class AomEncoder final : public EncoderApi {
public:
    AomEncoder(Size size, bool i444) : size_(size), layout_(planar_layout(size, i444)) {}
    AomEncoder(AomEncoder&&) = delete;
    ~AomEncoder() override { aom_codec_destroy(&context_); }

    Result<> open(const EncoderCfg& cfg);

    Result<vadro::VideoFrame> encode_to_message(const EncodeInput& input, std::int64_t ms) override;
    const EncodeYuvFormat& yuvfmt() const override { return layout_; }
    Result<> set_quality(float ratio) override;
    std::uint32_t bitrate() const override { return config_.rc_target_bitrate; }
    bool request_keyframe() override { return keyframe_requested_ = true; }

    bool set_refs(RefSetup setup) override {
        refs_.set(setup);
        return true;
    }

private:
    bool is_i444() const { return layout_.pixfmt == Pixfmt::I444; }

    void tune();
    void try_control(int id, int value);
    Result<> encode(std::int64_t pts, std::span<const std::uint8_t> planes);

    Size size_;
    EncodeYuvFormat layout_;
    LatencyStats stats_{"AV1 encode"};
    aom_codec_ctx_t context_{};
    aom_codec_enc_cfg_t config_{};
    PendingRefs refs_;
    bool keyframe_requested_ = false;
};

Result<> AomEncoder::open(const EncoderCfg& cfg) {
    TRY(check_status(aom_codec_enc_config_default(aom_codec_av1_cx(), &config_, AOM_USAGE_REALTIME)));
    config_.g_usage = AOM_USAGE_REALTIME;
    config_.g_threads = encoder_thread_num(size_);
    config_.g_profile = is_i444() ? 1 : 0;
    config_.g_w = size_.width;
    config_.g_h = size_.height;
    config_.g_input_bit_depth = 8;
    config_.g_timebase = {1, 1000};
    config_.g_error_resilient = 0;
    config_.g_pass = AOM_RC_ONE_PASS;
    config_.g_lag_in_frames = 0;
    config_.rc_end_usage = AOM_CBR;
    config_.rc_undershoot_pct = 50;
    config_.rc_overshoot_pct = 50;
    config_.rc_buf_sz = 1000;
    config_.rc_buf_initial_sz = 600;
    config_.rc_buf_optimal_sz = 600;
    if (cfg.keyframe_interval) {
        config_.kf_min_dist = 0;
        config_.kf_max_dist = *cfg.keyframe_interval;
    } else {
        config_.kf_mode = AOM_KF_DISABLED;
    }
    apply_quality(config_, cfg.quality, COARSEST, FINEST);
    TRY(check_status(aom_codec_enc_init(&context_, aom_codec_av1_cx(), &config_, 0)));
    tune();
    return {};
}

void AomEncoder::tune() {
    try_control(AOME_SET_CPUUSED, speed_for(size_));
    try_control(AV1E_SET_TILE_COLUMNS, std::bit_width(config_.g_threads - 1));
    try_control(AV1E_SET_SUPERBLOCK_SIZE, superblock_for(size_, config_.g_threads));
    for (const auto [id, value] : TUNING) try_control(id, value);
    for (const int tool : DISABLED_TOOLS) try_control(tool, 0);
}

void AomEncoder::try_control(int id, int value) {
    if (const int status = aom_codec_control(&context_, id, value)) {
        LOG_WARN("Failed to call call_aom_allow_err, {}", errcode(status));
    }
}

Result<> AomEncoder::encode(std::int64_t pts, std::span<const std::uint8_t> planes) {
    aom_image_t image;
    if (!aom_img_wrap(&image, is_i444() ? AOM_IMG_FMT_I444 : AOM_IMG_FMT_I420, size_.width, size_.height, 1,
                      const_cast<std::uint8_t*>(planes.data()))) {
        return fail(errcode(0));
    }
    point_at_planes(image, planes, layout_);

    aom_enc_frame_flags_t flags = 0;
    if (const auto refs = refs_.take()) {
        auto references = reference_config(*refs);
        TRY(check_status(aom_codec_control(&context_, AV1E_SET_SVC_REF_FRAME_CONFIG, &references)));
        if (refs->kind == RefSetup::Kind::Recover) flags = AOM_EFLAG_ERROR_RESILIENT;
    }
    if (keyframe_requested_) flags = AOM_EFLAG_FORCE_KF;
    TRY(check_status(aom_codec_encode(&context_, &image, pts, 1, flags)));
    keyframe_requested_ = false;
    return {};
}

Result<vadro::VideoFrame> AomEncoder::encode_to_message(const EncodeInput& input, std::int64_t ms) {
    const Instant start = Clock::now();
    const auto planes = TRY(planes_of(input, layout_));
    if (auto done = encode(ms, planes); !done) return fail("Failed to encode: {}", done.error());

    vadro::VideoFrame frame;
    auto& out = *frame.mutable_av1s();
    aom_codec_iter_t iterator = nullptr;
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&context_, &iterator)) {
        if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
        append_packet(out, packet->data.frame, packet->data.frame.flags & AOM_FRAME_IS_KEY);
    }
    stats_.record(Clock::now() - start);
    if (out.frames().empty()) return fail(NO_OUTPUT);
    return frame;
}

Result<> AomEncoder::set_quality(float ratio) {
    aom_codec_enc_cfg_t changed = config_;
    apply_quality(changed, ratio, COARSEST, FINEST);
    TRY(check_status(aom_codec_enc_config_set(&context_, &changed)));
    config_ = changed;
    return {};
}

}  // namespace

Result<std::unique_ptr<EncoderApi>> make_aom_encoder(const EncoderCfg& cfg, bool i444) {
    if (cfg.codec != CodecFormat::AV1) return fail("encoder type mismatch");
    auto encoder = std::make_unique<AomEncoder>(cfg.size, i444);
    TRY(encoder->open(cfg));
    return encoder;
}

}  // namespace prask
