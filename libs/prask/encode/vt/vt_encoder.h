// H.264 and H.265: the policy around a compression session, which takes the capturer's surface as it is.
#pragma once

#include <memory>
#include <vector>

#include "prask/encode/encoder_api.h"
#include "prask/encode/encoder_cfg.h"
#include "prask/encode/vt/compression_session.h"
#include "prask/latency_stats.h"

namespace prask {

class VtEncoder final : public EncoderApi {
public:
    static Result<std::unique_ptr<EncoderApi>> create(const EncoderCfg& cfg);

    /// `session` was made for `cfg`, and has seen no frame.
    VtEncoder(const EncoderCfg& cfg, std::unique_ptr<CompressionSession> session);

    Result<vadro::VideoFrame> encode_to_message(const EncodeInput& input, std::int64_t ms) override;
    const EncodeYuvFormat& yuvfmt() const override { return layout_; }
    Result<> set_quality(float ratio) override;
    std::uint32_t bitrate() const override { return kbps_; }
    bool immediate_output() const override { return false; }
    /// Even when the session runs on the processor, since this is what makes a failing one give way to VP9.
    bool is_hardware() const override { return true; }
    void disable() override;
    bool request_keyframe() override { return keyframe_requested_ = true; }
    bool converged() const override { return converged_; }
    bool set_refs(RefSetup setup) override;
    LtrMode ltr() const override;
    void acknowledge(std::span<const std::int64_t> tokens) override;

private:
    EncoderCfg cfg_;
    std::unique_ptr<CompressionSession> session_;
    EncodeYuvFormat layout_;
    LatencyStats stats_;
    std::uint32_t kbps_;
    std::int64_t last_pts_ = 0;
    bool keyframe_requested_ = false;
    bool timed_out_ = false;
    bool converged_ = false;

    bool ltr_enabled_;
    bool force_ltr_refresh_ = false;
    std::optional<std::int64_t> last_token_;
    std::vector<std::int64_t> acked_tokens_;
};

}  // namespace prask
