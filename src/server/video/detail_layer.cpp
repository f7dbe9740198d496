#include "server/video/detail_layer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "prask/capture/surface_capturer.h"
#include "prask/encode/encoder.h"
#include "prask/encode/vt/availability.h"
#include "rt/owner.h"
#include "rt/thread.h"
#include "server/video/qos/video_qos.h"
#include "server/video/video_service.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server::video_view {
namespace {

constexpr int LARGEST_OUTPUT_SIDE = 8192;
constexpr auto FRAME_WAIT = 100ms;
constexpr auto RETRY_INTERVAL = 10ms;
constexpr auto QUALITY_INTERVAL = 1s;
constexpr unsigned MAX_REFRESHES = 30;

struct Quality {
    unsigned fps = 0;
    float ratio = 0;
};

Quality current_quality() {
    const auto qos = video_qos().lock();
    return {.fps = qos->fps(), .ratio = qos->ratio()};
}

/// Where `length` from `start`, out of `reference`, begins and ends among `pixels`.
std::pair<int, int> to_pixels(double start, double length, int reference, int pixels) {
    const double factor = reference > 0 ? static_cast<double>(pixels) / reference : 1.0;
    const auto pixel = [&](double at) {
        return static_cast<int>(std::clamp<double>(std::round(at * factor), 0, pixels));
    };
    return {pixel(start), pixel(start + length)};
}

Result<platform::Rect> checked_source(const vadro::ViewRequest& request, prask::Size display) {
    if (const auto source = source_rect(request, display)) return *source;
    return fail("the view lies outside display {}", request.display());
}

}  // namespace

bool has_valid_sizes(const vadro::ViewRequest& request) {
    const auto fits = [](int side) { return side > 0 && side <= LARGEST_OUTPUT_SIDE; };
    return request.width() > 0 && request.height() > 0 && fits(request.out_width()) && fits(request.out_height());
}

std::optional<platform::Rect> source_rect(const vadro::ViewRequest& request, prask::Size display) {
    const auto [left, right] = to_pixels(request.x(), request.width(), request.ref_width(), display.width);
    const auto [top, bottom] = to_pixels(request.y(), request.height(), request.ref_height(), display.height);
    const platform::Rect source{left, top, right - left, bottom - top};
    return source.empty() ? std::nullopt : std::optional(source);
}

/// The capturer and the encoder of a running layer.
class DetailLayer::Stream {
public:
    explicit Stream(DetailLayer& layer) : layer_(layer) {}
    Stream(Stream&&) = delete;
    ~Stream() { report_detail(&layer_, std::nullopt); }

    Result<> open(const vadro::ViewRequest& request);

    /// The next message for the viewer, if one comes of a short wait.
    Result<std::optional<vadro::Message>> next();

private:
    void follow_quality();
    void report() const;
    std::optional<vadro::Message> encode();

    DetailLayer& layer_;
    std::int32_t display_ = 0;
    prask::Size display_size_;
    std::unique_ptr<prask::SurfaceCapturer> capturer_;
    std::unique_ptr<prask::EncoderApi> encoder_;
    std::optional<prask::PixelBuffer> picture_;
    unsigned refreshes_ = 0;
    float ratio_ = 0;
    Instant start_ = Clock::now();
    Instant last_quality_check_ = start_;
};

Result<> DetailLayer::Stream::open(const vadro::ViewRequest& request) {
    const prask::CodecFormat codec = prask::Encoder::negotiated_codec();
    if (!prask::vt_can_encode(codec)) return fail("{} video has no detail layer yet", codec);

    display_ = request.display();
    const auto displays = TRY(prask::Display::all());
    if (display_ < 0 || display_ >= std::ssize(displays)) return fail("no display {}", display_);
    display_size_ = displays[display_].pixel_size();

    const auto [fps, ratio] = current_quality();
    const prask::Size output{request.out_width(), request.out_height()};
    const platform::Rect source = TRY(checked_source(request, display_size_));
    auto capturer =
        prask::SurfaceCapturer::start(displays[display_].id(), {.output = output, .fps = fps, .source = source});
    if (!capturer) return fail("screen capture: {}", capturer.error());
    capturer_ = std::move(*capturer);
    encoder_ = TRY(prask::Encoder::create({.codec = codec, .size = output, .quality = ratio, .fps = fps}, false));
    ratio_ = ratio;

    LOG_INFO("detail layer of display {}: {}x{} at {}x{}", display_, request.width(), request.height(), output.width,
             output.height);
    report();
    return ok();
}

Result<std::optional<vadro::Message>> DetailLayer::Stream::next() {
    capturer_->set_source(TRY(checked_source(layer_.request_.copy(), display_size_)));
    const bool keyframe = layer_.keyframe_.exchange(false) && encoder_->request_keyframe();
    follow_quality();

    // On a still screen the last picture serves again: for a key frame, or until the bit rate has let it come out
    // sharp.
    const bool again = picture_ && (keyframe || (!encoder_->converged() && refreshes_ < MAX_REFRESHES));
    const auto frame = TRY(capturer_->frame(FRAME_WAIT));
    refreshes_ = frame ? 0 : refreshes_ + again;
    if (frame) picture_ = std::get<prask::PixelBuffer>(*frame);
    return frame || again ? encode() : std::nullopt;
}

void DetailLayer::Stream::follow_quality() {
    if (Clock::now() - last_quality_check_ < QUALITY_INTERVAL) return;
    last_quality_check_ = Clock::now();

    const auto [fps, ratio] = current_quality();
    capturer_->set_fps(fps);
    if (std::exchange(ratio_, ratio) == ratio) return;
    LOG_IF_FAILED(encoder_->set_quality(ratio));
    report();
}

void DetailLayer::Stream::report() const {
    report_detail(&layer_, Detail{.service_name = video_service::get_service_name(VideoSource::Monitor, display_),
                                  .kbps = encoder_->bitrate()});
}

std::optional<vadro::Message> DetailLayer::Stream::encode() {
    auto frame = encoder_->encode_to_message(*picture_, rt::to_millis(Clock::now() - start_) + 1);
    if (!frame) {
        LOG_THROTTLED(DEBUG, 5s, "detail layer encode: {}", frame.error());
        return std::nullopt;
    }
    frame->set_display(DETAIL_DISPLAY_BASE + display_);
    vadro::Message message;
    *message.mutable_video_frame() = std::move(*frame);
    return message;
}

std::shared_ptr<DetailLayer> DetailLayer::start(const vadro::ViewRequest& request, OutgoingSender sender,
                                                std::shared_ptr<LayerSeats> seats) {
    auto layer = std::make_shared<DetailLayer>(request);
    rt::spawn_thread("detail-layer", [layer, sender = std::move(sender), seats = std::move(seats)] {
        if (!layer->take_seat(*seats)) return;
        const rt::Defer leave([&] { seats->vacant.release(); });
        if (const auto ended = layer->run(sender); !ended) LOG_WARN("detail layer stopped: {}", ended.error());
    });
    return layer;
}

bool DetailLayer::retarget(const vadro::ViewRequest& request) {
    const auto current = request_.lock();
    if (stopped_ || request.display() != current->display() || request.out_width() != current->out_width() ||
        request.out_height() != current->out_height()) {
        return false;
    }
    *current = request;
    return true;
}

bool DetailLayer::take_seat(LayerSeats& seats) const {
    while (!stopped_) {
        if (seats.vacant.try_acquire_for(RETRY_INTERVAL)) return true;
    }
    return false;
}

Result<> DetailLayer::run(const OutgoingSender& sender) {
    Stream stream(*this);
    const rt::Defer refuse_retargeting([this] { stop(); });
    TRY(stream.open(request_.copy()));
    while (!stopped_ && !sender.is_closed()) {
        if (sender.size() >= MAX_BACKLOG) {
            std::this_thread::sleep_for(RETRY_INTERVAL);
            continue;
        }
        auto message = TRY(stream.next());
        // A late frame of a replaced layer would land among those of its successor.
        if (!message || stopped_) continue;
        if (!sender.send({Clock::now(), std::make_shared<const vadro::Message>(std::move(*message))})) break;
    }
    return ok();
}

}  // namespace kelvoran::server::video_view
