#include "prask/encode/vt/vt_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/message.h"
#include "prask/encode/vt/availability.h"
#include "rt/guarded.h"
#include "vadro_common/log_throttle.h"

namespace prask {
namespace {

using Output = CompressionSession::Output;

std::uint32_t bitrate_for(Size size, float quality) {
    const float kbps = 2 * quality * static_cast<float>(base_bitrate(size));
    return static_cast<std::uint32_t>(std::clamp(kbps, 500.0f, 50'000.0f));
}

/// The library that compresses, as log lines name it.
std::string_view library_of(CodecFormat codec) {
    return codec == CodecFormat::H265 ? "x265" : "x264";
}

bool low_latency_wanted() {
    const char* value = std::getenv("PAVRINEL_VT_LOW_LATENCY");
    return value && std::string_view(value) == "1";
}

/// One for all encoders, since what hangs is the device that they share.
rt::Guarded<RestartBudget>& restart_budget() {
    static auto& instance = *new rt::Guarded<RestartBudget>;
    return instance;
}

}  // namespace

Result<std::unique_ptr<EncoderApi>> VtEncoder::create(const EncoderCfg& cfg) {
    if (!is_h26x(cfg.codec)) return fail("H26x encoder config mismatch");
    const CompressionSession::Config config{.codec = cfg.codec,
                                            .size = cfg.size.even(),
                                            .kbps = bitrate_for(cfg.size, cfg.quality),
                                            .keyframe_interval = cfg.keyframe_interval,
                                            .low_latency = cfg.ltr || low_latency_wanted()};
    auto session = CompressionSession::create(config);
    if (!session) return fail("{} session create failed: {}", library_of(cfg.codec), session.error());

    auto encoder = std::make_unique<VtEncoder>(cfg, std::move(*session));
    LOG_INFO("{} {} encoder: {}x{} fps={} bitrate={}kbps hardware={} low_latency={} ltr={}", library_of(cfg.codec),
             cfg.codec == CodecFormat::H265 ? "Hevc" : "H264", cfg.size.width, cfg.size.height, cfg.fps, config.kbps,
             CompressionSession::is_accelerated(cfg.codec), config.low_latency, encoder->ltr_enabled_);
    return encoder;
}

VtEncoder::VtEncoder(const EncoderCfg& cfg, std::unique_ptr<CompressionSession> session)
    : cfg_(cfg),
      session_(std::move(session)),
      layout_{.stride = {cfg.size.width, cfg.size.width},
              .w = cfg.size.width,
              .h = cfg.size.height,
              .u = static_cast<std::size_t>(cfg.size.pixels()),
              .pixfmt = Pixfmt::NV12},
      stats_(cfg.codec == CodecFormat::H265 ? "x265 encode" : "x264 encode"),
      kbps_(bitrate_for(cfg.size, cfg.quality)),
      ltr_enabled_(cfg.ltr && session_->enable_ltr()) {}

Result<vadro::VideoFrame> VtEncoder::encode_to_message(const EncodeInput& input, std::int64_t ms) {
    const auto* picture = std::get_if<PixelBuffer>(&input);
    if (!picture || !picture->y || picture->size != cfg_.size) {
        return fail("{} encoder requires an NV12 surface", library_of(cfg_.codec));
    }
    if (ms > 0) last_pts_ = ms;

    const Instant start = Clock::now();
    const auto acknowledged = std::exchange(acked_tokens_, {});
    auto output = session_->encode(*picture, {.ms = last_pts_,
                                              .keyframe = keyframe_requested_,
                                              .refresh_ltr = std::exchange(force_ltr_refresh_, false),
                                              .acknowledged_tokens = acknowledged});
    timed_out_ = output && output->kind == Output::Kind::TimedOut;
    if (!output) return fail("{} encode failed: {}", library_of(cfg_.codec), output.error());
    if (output->kind == Output::Kind::Dropped) return fail(NO_OUTPUT);
    // A frame that comes too late is never sent, so the next one must not build on it.
    keyframe_requested_ = timed_out_;
    if (timed_out_) return fail("{} encode timed out after {}ms", library_of(cfg_.codec), (Clock::now() - start) / 1ms);

    last_token_ = output->token;
    converged_ = !output->starved;
    stats_.record(Clock::now() - start);
    vadro::VideoFrame frame;
    vadro::EncodedVideoFrame& encoded = *mutable_encoded_frames(frame, cfg_.codec).add_frames();
    encoded.set_data(std::move(output->data));
    encoded.set_key(output->key);
    encoded.set_pts(last_pts_);
    return frame;
}

Result<> VtEncoder::set_quality(float ratio) {
    const std::uint32_t kbps = bitrate_for(cfg_.size, ratio);
    if (kbps != kbps_) {
        LOG_THROTTLED(INFO, 1s, "{} {}x{} bitrate {} -> {} kbps", library_of(cfg_.codec), cfg_.size.width,
                      cfg_.size.height, kbps_, kbps);
    }
    session_->set_bitrate(kbps);
    kbps_ = kbps;
    return {};
}

void VtEncoder::disable() {
    if (timed_out_ && restart_budget().lock()->grant(Clock::now())) {
        LOG_WARN("{} encoder timed out repeatedly, restarting it", library_of(cfg_.codec));
        return;
    }
    vt_disable(cfg_.codec);
    LOG_WARN("{} encoder disabled, falling back", library_of(cfg_.codec));
}

bool VtEncoder::set_refs(RefSetup setup) {
    if (!ltr_enabled_ || setup.kind == RefSetup::Kind::Mark) return false;
    if (setup.kind == RefSetup::Kind::Recover) force_ltr_refresh_ = true;
    return true;
}

LtrMode VtEncoder::ltr() const {
    if (ltr_enabled_) return {.kind = LtrMode::Kind::Tokens, .token = last_token_};
    // Having asked in vain, a restart would not help: claim slots, refuse them, and recovery takes a key frame.
    return {.kind = cfg_.ltr ? LtrMode::Kind::Slots : LtrMode::Kind::Restart};
}

void VtEncoder::acknowledge(std::span<const std::int64_t> tokens) {
    acked_tokens_.insert(acked_tokens_.end(), tokens.begin(), tokens.end());
}

}  // namespace prask
