#include "server/video/run/encoder_setup.h"

#include "common/video_directory.h"
#include "prask/encode/encoder.h"
#include "prask/encode/vt/availability.h"
#include "server/video/qos/video_qos.h"
#include "server/video/video_anchors.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server::video_service {
namespace {

using namespace vadro_common::config;
using prask::CodecFormat;
using prask::Encoder;

/// A player can only seek to a key frame.
constexpr unsigned RECORDING_KEYFRAME_INTERVAL = 240;

void fall_back_to_vp9(prask::EncoderCfg& cfg) {
    cfg.codec = CodecFormat::VP9;
    Encoder::set_fallback(cfg);
}

Result<> create_encoder(EncoderSetup& setup) {
    setup.i444 = Encoder::use_i444(setup.cfg);
    setup.encoder = TRY(Encoder::create(setup.cfg, setup.i444));
    return ok();
}

Result<> check_capturer_fits(const CapturedDisplay& display, CodecFormat codec) {
    if (display.capturer().is_zero_copy() == prask::is_h26x(codec)) return ok();
    LOG_INFO("switch to a capturer that suits {}", codec);
    return start_over(SWITCH);
}

}  // namespace

Recording Recording::current() {
    const bool host_records = Config::get_option(keys::ALLOW_AUTO_RECORD_INCOMING) == "Y";
    return {.viewer_records = video_qos().lock()->any_user_recording(), .host_records = host_records};
}

Result<EncoderSetup> setup_encoder(const CapturedDisplay& display, const std::string& name, Recording recording,
                                   float quality) {
    EncoderSetup setup;
    prask::EncoderCfg& cfg = setup.cfg;
    cfg.codec = Encoder::negotiated_codec();
    cfg.size = display.frame_size();
    cfg.quality = quality;
    cfg.fps = video_qos().lock()->fps();
    cfg.ltr = video_anchors::ltr_restart(name);
    if (recording.any()) cfg.keyframe_interval = RECORDING_KEYFRAME_INTERVAL;
    if (prask::is_h26x(cfg.codec) && !prask::vt_can_encode(cfg.codec)) fall_back_to_vp9(cfg);

    TRY(check_capturer_fits(display, cfg.codec));
    if (const auto created = create_encoder(setup); !created) {
        LOG_ERROR("Failed to create encoder: {}, fallback to VP9", created.error());
        fall_back_to_vp9(cfg);
        TRY(check_capturer_fits(display, cfg.codec));
        TRY(create_encoder(setup));
    }

    if (recording.host_records) {
        setup.recorder.emplace(prask::RecorderContext{
            .id = Config::get_id(), .dir = video_save_directory(), .display = display.index(), .server = true});
    }
    video_anchors::reset(name);
    return setup;
}

Result<> EncoderSetup::check_still_negotiated() const {
    if (const CodecFormat negotiated = Encoder::negotiated_codec(); negotiated != cfg.codec) {
        LOG_INFO("switch due to codec changed, {} -> {}", cfg.codec, negotiated);
        return start_over(SWITCH);
    }
    if (Encoder::use_i444(cfg) != i444) {
        LOG_INFO("switch due to i444 changed");
        return start_over(SWITCH);
    }
    return ok();
}

}  // namespace kelvoran::server::video_service
