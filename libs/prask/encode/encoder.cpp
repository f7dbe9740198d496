#include "prask/encode/encoder.h"

#include <unistd.h>

#include "prask/encode/aom_encoder.h"
#include "prask/encode/negotiation.h"
#include "prask/encode/vpx_encoder.h"
#include "prask/encode/vt/availability.h"
#include "prask/encode/vt/vt_encoder.h"
#include "rt/guarded.h"
#include "vadro_common/config/config.h"

namespace prask {
namespace {

using namespace vadro_common::config;

rt::Guarded<Negotiation>& negotiation() {
    static auto& instance = *new rt::Guarded<Negotiation>;
    return instance;
}

HostCodecs host_codecs() {
    constexpr std::int64_t LITTLE_MEMORY = std::int64_t{4} << 30;
    return {.h264 = vt_can_encode(CodecFormat::H264),
            .h265 = vt_can_encode(CodecFormat::H265),
            .av1_fast_enough = Config::get_option(keys::AV1_TEST) != "N",
            .little_memory = std::int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE) <= LITTLE_MEMORY};
}

}  // namespace

bool is_no_output(const Error& error) {
    return error.message() == NO_OUTPUT;
}

Result<std::unique_ptr<EncoderApi>> Encoder::create(const EncoderCfg& cfg, bool i444) {
    LOG_INFO("new encoder: {}, i444: {}", to_string(cfg), i444);
    if (is_h26x(cfg.codec)) return VtEncoder::create(cfg);
    if (cfg.codec == CodecFormat::AV1) return make_aom_encoder(cfg, i444);
    return make_vpx_encoder(cfg, i444);
}

void Encoder::update(const EncodingUpdate& update) {
    const HostCodecs host = host_codecs();
    negotiation().lock()->update(update, host);
}

CodecFormat Encoder::negotiated_codec() {
    return negotiation().lock()->codec();
}

void Encoder::set_fallback(const EncoderCfg& cfg) {
    negotiation().lock()->set_fallback(cfg.codec);
}

void Encoder::set_recording(bool recording) {
    negotiation().lock()->set_recording(recording);
}

bool Encoder::use_i444(const EncoderCfg& cfg) {
    return negotiation().lock()->use_i444(cfg.codec);
}

vadro::SupportedEncoding Encoder::supported_encoding() {
    vadro::SupportedEncoding encoding;
    encoding.set_h264(true);
    encoding.set_h265(hevc_available());
    encoding.set_vp8(true);
    encoding.set_av1(true);
    encoding.mutable_i444()->set_vp9(true);
    encoding.mutable_i444()->set_av1(true);
    return encoding;
}

}  // namespace prask
