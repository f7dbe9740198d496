#include "studio/av1_stream.h"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <vector>

#include "rt/prelude.h"

namespace studio {
namespace {

void must(aom_codec_err_t status, const char* what) {
    if (status != AOM_CODEC_OK) throw std::runtime_error(fmt::format("{}: {}", what, aom_codec_err_to_string(status)));
}

}  // namespace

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
    must(aom_codec_enc_init(&codec_->context, aom_codec_av1_cx(), &config, 0), "init");
    must(aom_codec_control(&codec_->context, AOME_SET_CPUUSED, 10), "speed");
    if (layout.decoder_model) {
        must(aom_codec_control(&codec_->context, AV1E_SET_TIMING_INFO_TYPE, AOM_TIMING_DEC_MODEL), "timing");
    }
}

Av1Stream::~Av1Stream() = default;

std::string Av1Stream::next(prask::Size size) {
    aom_codec_enc_cfg_t& config = codec_->config;
    if (std::cmp_not_equal(config.g_w, size.width) || std::cmp_not_equal(config.g_h, size.height)) {
        config.g_w = size.width;
        config.g_h = size.height;
        must(aom_codec_enc_config_set(&codec_->context, &config), "new size");
    }
    const prask::Size even = size.even();
    std::vector<std::uint8_t> planes(even.pixels() * 3 / 2, 128);
    aom_image_t image;
    aom_img_wrap(&image, AOM_IMG_FMT_I420, size.width, size.height, 1, planes.data());
    must(aom_codec_encode(&codec_->context, &image, pts_++, 1, 0), "encode");

    std::string unit;
    aom_codec_iter_t iterator = nullptr;
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec_->context, &iterator)) {
        if (packet->kind == AOM_CODEC_CX_FRAME_PKT) {
            unit.append(static_cast<const char*>(packet->data.frame.buf), packet->data.frame.sz);
        }
    }
    if (unit.empty()) throw std::runtime_error("no frame came out");
    return unit;
}

}  // namespace studio
