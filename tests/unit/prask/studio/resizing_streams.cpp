#include "studio/resizing_streams.h"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <vector>

#include "rt/prelude.h"

namespace studio {
namespace {

void must(bool done, const char* what, const char* error) {
    if (!done) throw std::runtime_error(fmt::format("{}: {}", what, error));
}

void must(vpx_codec_err_t status, const char* what) {
    must(status == VPX_CODEC_OK, what, vpx_codec_err_to_string(status));
}

void must(aom_codec_err_t status, const char* what) {
    must(status == AOM_CODEC_OK, what, aom_codec_err_to_string(status));
}

/// The planes of a grey 4:2:0 picture, of samples of 8 bits or of 16 bits that hold 10.
std::vector<std::uint8_t> grey(prask::Size size, bool ten_bits) {
    const std::size_t samples = size.even().pixels() * 3 / 2;
    if (!ten_bits) return std::vector<std::uint8_t>(samples, 128);
    std::vector<std::uint16_t> deep(samples, 512);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(deep.data());
    return {bytes, bytes + 2 * samples};
}

/// Gives a new size to an encoder, where it is one, as its library's function `set` does.
template <typename Config, typename Set>
void resize(Config& config, prask::Size size, Set set) {
    if (std::cmp_equal(config.g_w, size.width) && std::cmp_equal(config.g_h, size.height)) return;
    config.g_w = size.width;
    config.g_h = size.height;
    must(set(&config), "new size");
}

/// What the frame packets hold that `next` gives until it gives none, as an encoder's iterator does.
template <typename Next, typename Kind>
std::string frames_from(Next next, Kind frame_kind) {
    std::string frames;
    while (const auto* packet = next()) {
        if (packet->kind == frame_kind)
            frames.append(static_cast<const char*>(packet->data.frame.buf), packet->data.frame.sz);
    }
    if (frames.empty()) throw std::runtime_error("no frame came out");
    return frames;
}

}  // namespace

struct Vp9Stream::Codec {
    vpx_codec_enc_cfg_t config{};
    vpx_codec_ctx_t context{};

    ~Codec() { vpx_codec_destroy(&context); }
};

Vp9Stream::Vp9Stream(prask::Size largest, bool ten_bits) : codec_(std::make_unique<Codec>()), ten_bits_(ten_bits) {
    vpx_codec_enc_cfg_t& config = codec_->config;
    must(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &config, 0), "config");
    config.g_w = largest.width;
    config.g_h = largest.height;
    config.g_lag_in_frames = 0;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    config.kf_mode = VPX_KF_DISABLED;
    config.rc_end_usage = VPX_CBR;
    if (ten_bits) {
        config.g_profile = 2;
        config.g_bit_depth = VPX_BITS_10;
        config.g_input_bit_depth = 10;
    }
    must(vpx_codec_enc_init(&codec_->context, vpx_codec_vp9_cx(), &config, ten_bits ? VPX_CODEC_USE_HIGHBITDEPTH : 0),
         "init");
    must(vpx_codec_control(&codec_->context, VP8E_SET_CPUUSED, 9), "speed");
}

Vp9Stream::~Vp9Stream() = default;

std::string Vp9Stream::next(prask::Size size, bool replace_all) {
    resize(codec_->config, size,
           [this](const vpx_codec_enc_cfg_t* config) { return vpx_codec_enc_config_set(&codec_->context, config); });
    std::vector<std::uint8_t> planes = grey(size, ten_bits_);
    vpx_image_t image;
    vpx_img_wrap(&image, ten_bits_ ? VPX_IMG_FMT_I42016 : VPX_IMG_FMT_I420, size.width, size.height, 1, planes.data());
    const vpx_enc_frame_flags_t flags = replace_all ? VP8_EFLAG_FORCE_GF | VP8_EFLAG_FORCE_ARF : 0;
    must(vpx_codec_encode(&codec_->context, &image, pts_++, 1, flags, VPX_DL_REALTIME), "encode");

    vpx_codec_iter_t iterator = nullptr;
    return frames_from([&] { return vpx_codec_get_cx_data(&codec_->context, &iterator); }, VPX_CODEC_CX_FRAME_PKT);
}

struct Av1Stream::Codec {
    aom_codec_enc_cfg_t config{};
    aom_codec_ctx_t context{};

    ~Codec() { aom_codec_destroy(&context); }
};

Av1Stream::Av1Stream(prask::Size largest, prask::Size first, Av1Layout layout) : codec_(std::make_unique<Codec>()) {
    aom_codec_enc_cfg_t& config = codec_->config;
    must(aom_codec_enc_config_default(aom_codec_av1_cx(), &config, AOM_USAGE_REALTIME), "config");
    config.g_w = first.width;
    config.g_h = first.height;
    config.g_forced_max_frame_width = largest.width;
    config.g_forced_max_frame_height = largest.height;
    config.g_lag_in_frames = 0;
    config.kf_mode = AOM_KF_DISABLED;
    config.g_error_resilient = layout.error_resilient ? AOM_ERROR_RESILIENT_DEFAULT : 0;
    config.sframe_dist = layout.switch_frames;
    config.sframe_mode = 1;
    config.g_bit_depth = layout.ten_bits ? AOM_BITS_10 : AOM_BITS_8;
    config.g_input_bit_depth = layout.ten_bits ? 10 : 8;
    must(aom_codec_enc_init(&codec_->context, aom_codec_av1_cx(), &config,
                            layout.ten_bits ? AOM_CODEC_USE_HIGHBITDEPTH : 0),
         "init");
    ten_bits_ = layout.ten_bits;
    must(aom_codec_control(&codec_->context, AOME_SET_CPUUSED, 10), "speed");
    if (layout.decoder_model) {
        must(aom_codec_control(&codec_->context, AV1E_SET_TIMING_INFO_TYPE, AOM_TIMING_DEC_MODEL), "timing");
    }
}

Av1Stream::~Av1Stream() = default;

std::string Av1Stream::next(prask::Size size) {
    resize(codec_->config, size,
           [this](const aom_codec_enc_cfg_t* config) { return aom_codec_enc_config_set(&codec_->context, config); });
    std::vector<std::uint8_t> planes = grey(size, ten_bits_);
    aom_image_t image;
    aom_img_wrap(&image, ten_bits_ ? AOM_IMG_FMT_I42016 : AOM_IMG_FMT_I420, size.width, size.height, 1, planes.data());
    must(aom_codec_encode(&codec_->context, &image, pts_++, 1, 0), "encode");

    aom_codec_iter_t iterator = nullptr;
    return frames_from([&] { return aom_codec_get_cx_data(&codec_->context, &iterator); }, AOM_CODEC_CX_FRAME_PKT);
}

}  // namespace studio
