#include "studio/vp9_stream.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <vector>

#include "rt/prelude.h"

namespace studio {
namespace {

void must(vpx_codec_err_t status, const char* what) {
    if (status != VPX_CODEC_OK) throw std::runtime_error(fmt::format("{}: {}", what, vpx_codec_err_to_string(status)));
}

}  // namespace

struct Vp9Stream::Codec {
    vpx_codec_enc_cfg_t config{};
    vpx_codec_ctx_t context{};

    ~Codec() { vpx_codec_destroy(&context); }
};

Vp9Stream::Vp9Stream(prask::Size largest) : codec_(std::make_unique<Codec>()) {
    vpx_codec_enc_cfg_t& config = codec_->config;
    must(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &config, 0), "config");
    config.g_w = largest.width;
    config.g_h = largest.height;
    config.g_lag_in_frames = 0;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    config.kf_mode = VPX_KF_DISABLED;
    config.rc_end_usage = VPX_CBR;
    must(vpx_codec_enc_init(&codec_->context, vpx_codec_vp9_cx(), &config, 0), "init");
    must(vpx_codec_control(&codec_->context, VP8E_SET_CPUUSED, 9), "speed");
}

Vp9Stream::~Vp9Stream() = default;

std::string Vp9Stream::next(prask::Size size, bool replace_all) {
    vpx_codec_enc_cfg_t& config = codec_->config;
    if (std::cmp_not_equal(config.g_w, size.width) || std::cmp_not_equal(config.g_h, size.height)) {
        config.g_w = size.width;
        config.g_h = size.height;
        must(vpx_codec_enc_config_set(&codec_->context, &config), "new size");
    }
    const prask::Size even = size.even();
    std::vector<std::uint8_t> planes(even.pixels() * 3 / 2, 128);
    vpx_image_t image;
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, size.width, size.height, 1, planes.data());
    const vpx_enc_frame_flags_t flags = replace_all ? VP8_EFLAG_FORCE_GF | VP8_EFLAG_FORCE_ARF : 0;
    must(vpx_codec_encode(&codec_->context, &image, pts_++, 1, flags, VPX_DL_REALTIME), "encode");

    std::string frame;
    vpx_codec_iter_t iterator = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_->context, &iterator)) {
        if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
            frame.append(static_cast<const char*>(packet->data.frame.buf), packet->data.frame.sz);
        }
    }
    if (frame.empty()) throw std::runtime_error("no frame came out");
    return frame;
}

}  // namespace studio
