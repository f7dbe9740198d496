#include <libyuv/planar_functions.h>
#include <x265.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prask/encode/encoder_cfg.h"
#include "prask/encode/vt/software_session.h"
#include "prask/errcode.h"
#include "rt/owner.h"

namespace prask {
namespace {

/// A leaky bucket whose level sets the quantizer. The library's own rate control accepts a new bit rate in mid-stream
/// and then ignores it.
class RateControl {
public:
    static constexpr int FINEST_QP = 20;

    explicit RateControl(const CompressionSession::Config& config)
        : kbps_(static_cast<int>(config.kbps)), low_latency_(config.low_latency) {}

    void set_bitrate(std::uint32_t kbps) { kbps_ = static_cast<int>(kbps); }

    /// For the frame at `ms`.
    int next_qp(std::int64_t ms) {
        constexpr int COARSEST_QP = 51;
        level_bits_ = std::max<std::int64_t>(level_bits_ - (ms - std::exchange(last_ms_, ms)) * kbps_, 0);
        const std::int64_t capacity_bits = std::int64_t{burst_kbits(kbps_, low_latency_)} * 1000;
        return FINEST_QP +
               static_cast<int>((COARSEST_QP - FINEST_QP) * std::min(level_bits_, capacity_bits) / capacity_bits);
    }

    void spent(std::size_t bytes) { level_bits_ += static_cast<std::int64_t>(bytes) * 8; }

private:
    int kbps_;
    bool low_latency_;
    std::int64_t level_bits_ = 0;
    std::int64_t last_ms_ = 0;
};

class X265Session final : public CompressionSession {
public:
    explicit X265Session(const Config& config)
        : rate_(config),
          chroma_size_{config.size.width / 2, config.size.height / 2},
          u_(chroma_size_.pixels()),
          v_(chroma_size_.pixels()),
          threads_(std::to_string(encoder_thread_num(config.size))) {}

    Result<> open(const Config& config);
    void set_bitrate(std::uint32_t kbps) override { rate_.set_bitrate(kbps); }
    Result<Output> encode(const PixelBuffer& picture, const Request& request) override;

private:
    /// The library takes chroma only as separate planes.
    x265_picture planar_picture(const PixelBuffer& picture);

    RateControl rate_;
    Size chroma_size_;
    std::vector<std::uint8_t> u_;
    std::vector<std::uint8_t> v_;
    std::string threads_;
    rt::Handle<x265_param, x265_param_free> settings_{x265_param_alloc()};
    rt::Handle<x265_encoder, x265_encoder_close> encoder_;
    std::int64_t frames_ = 0;
};

Result<> X265Session::open(const Config& config) {
    if (!settings_) return fail(errcode(-1));
    TRY(check_status(x265_param_default_preset(settings_.get(), "ultrafast", "zerolatency")));
    settings_->logLevel = X265_LOG_NONE;
    settings_->internalCsp = X265_CSP_I420;
    settings_->sourceWidth = config.size.width;
    settings_->sourceHeight = config.size.height;
    settings_->numaPools = threads_.c_str();
    settings_->fpsNum = NOMINAL_FPS;
    settings_->fpsDenom = 1;
    settings_->keyframeMax = config.keyframe_interval ? static_cast<int>(*config.keyframe_interval) : -1;
    settings_->bOpenGOP = 0;
    settings_->bRepeatHeaders = 1;
    settings_->bAnnexB = 1;
    settings_->bEmitInfoSEI = 0;
    settings_->vui.bEnableVideoSignalTypePresentFlag = 1;
    settings_->vui.bEnableColorDescriptionPresentFlag = 1;
    settings_->vui.matrixCoeffs = BT601_MATRIX;
    settings_->rc.rateControlMode = X265_RC_CQP;

    encoder_.reset(x265_encoder_open(settings_.get()));
    if (!encoder_) return fail(errcode(-1));
    return {};
}

x265_picture X265Session::planar_picture(const PixelBuffer& picture) {
    const auto [width, height] = chroma_size_;
    libyuv::SplitUVPlane(picture.uv, picture.stride, u_.data(), width, v_.data(), width, width, height);

    x265_picture planar;
    x265_picture_init(settings_.get(), &planar);
    planar.planes[0] = const_cast<std::uint8_t*>(picture.y);
    planar.planes[1] = u_.data();
    planar.planes[2] = v_.data();
    planar.stride[0] = picture.stride;
    planar.stride[1] = planar.stride[2] = width;
    return planar;
}

Result<CompressionSession::Output> X265Session::encode(const PixelBuffer& picture, const Request& request) {
    // A key frame of dense text at the finest quantizer would spend the bits of several seconds.
    constexpr int FINEST_KEY_QP = 30;
    const int qp = std::max(rate_.next_qp(request.ms), request.keyframe || frames_ == 0 ? FINEST_KEY_QP : 0);
    x265_picture in = planar_picture(picture);
    in.sliceType = request.keyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
    in.pts = frames_++;
    in.forceqp = qp + 1;

    x265_picture out;
    x265_picture_init(settings_.get(), &out);
    x265_nal* units = nullptr;
    std::uint32_t count = 0;
    const int pictures = x265_encoder_encode(encoder_.get(), &units, &count, &in, &out);
    if (pictures < 0) return fail(errcode(pictures));
    if (pictures == 0) return Output{.kind = Output::Kind::Dropped};

    Output output{.key = out.sliceType == X265_TYPE_IDR, .starved = qp > RateControl::FINEST_QP};
    for (const x265_nal& unit : std::span(units, count)) {
        output.data.append(reinterpret_cast<const char*>(unit.payload), unit.sizeBytes);
    }
    rate_.spent(output.data.size());
    return output;
}

}  // namespace

Result<std::unique_ptr<CompressionSession>> make_x265_session(const CompressionSession::Config& config) {
    auto session = std::make_unique<X265Session>(config);
    TRY(session->open(config));
    return session;
}

}  // namespace prask
