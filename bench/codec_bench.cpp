// The time that each step of the video road takes for one 1080p frame, while a page scrolls and when a spot changes.

#include <algorithm>

#include "prask/capture/surface_capturer.h"
#include "prask/convert.h"
#include "prask/decode/decoder.h"
#include "prask/encode/encoder.h"
#include "studio/studio.h"
#include "support/support.h"

namespace {

using prask::CodecFormat;
using studio::Picture;
using support::must;

constexpr prask::Size FULL_HD{1920, 1080};
constexpr int FRAMES = 60;
constexpr int FPS = 30;
constexpr float BALANCED = 0.67f;

class Stopwatch {
public:
    auto time(auto step) {
        const Instant start = Clock::now();
        auto result = step();
        laps_.push_back(Clock::now() - start);
        return result;
    }

    void forget_last() { laps_.pop_back(); }

    double median_ms() {
        std::ranges::sort(laps_);
        return std::chrono::duration<double, std::milli>(laps_.at(laps_.size() / 2)).count();
    }

private:
    std::vector<Duration> laps_;
};

Picture scrolled(int index) {
    return Picture::page(FULL_HD, index * 12);
}

void measure_capture(std::string_view name, prask::TraitCapturer& capturer, studio::Canvas& canvas) {
    Stopwatch whole;
    Stopwatch spot;
    const auto capture = [&](Stopwatch& watch) {
        std::this_thread::sleep_for(10ms);  // Past the capturer's own pacing.
        watch.time([&] { return must(capturer.frame(1s)); });
    };
    for (int index = 0; index < FRAMES / 3; ++index) {
        canvas.show(scrolled(index));
        capture(whole);
        canvas.show(Picture::page({200, 40}, index + 5), 300, 300);
        capture(spot);
    }
    fmt::print("{:<22} {:6.2f} ms, a spot {:5.2f} ms\n", name, whole.median_ms(), spot.median_ms());
}

void measure_codec(CodecFormat codec, bool i444) {
    const auto encoder = must(prask::Encoder::create({.codec = codec, .size = FULL_HD, .quality = BALANCED}, i444));
    prask::Decoder decoder(codec);
    prask::ImageRgb image;
    std::vector<std::uint8_t> planes;
    Stopwatch converting;
    Stopwatch encoding;
    Stopwatch decoding;
    std::size_t bytes = 0;
    std::vector<double> sharpness;

    for (int index = 0; index < FRAMES; ++index) {
        const Picture picture = scrolled(index);
        must(converting.time([&] { return prask::convert_to_yuv(picture.view(), encoder->yuvfmt(), planes); }));
        const studio::EncoderInput input(picture, encoder->yuvfmt());
        const auto frame = encoding.time([&] { return encoder->encode_to_message(input, index * 1000 / FPS); });
        if (!frame) {
            encoding.forget_last();  // Dropped to keep to the bit rate.
            continue;
        }
        bytes += frame->ByteSizeLong();
        must(decoding.time([&] { return decoder.handle_video_frame(*frame, image); }));
        sharpness.push_back(studio::psnr(picture, {{image.w, image.h}, image.raw}));
    }
    fmt::print(
        "{:<5}{:<6} convert {:5.2f} ms, encode {:6.2f} ms, decode {:5.2f} ms, {:5.2f} Mbit/s, {:.1f} to {:.1f} dB\n",
        codec, i444 ? "4:4:4" : "", converting.median_ms(), encoding.median_ms(), decoding.median_ms(),
        bytes * 8.0 * FPS / FRAMES / 1e6, sharpness.front(), sharpness.back());
}

}  // namespace

int main() {
    setenv("PAVRINEL_LOG", "off", 0);
    const support::XServer server(FULL_HD.width, FULL_HD.height);
    studio::Canvas canvas;
    const prask::Display display = must(prask::Display::all()).at(0);
    measure_capture("capture", *must(prask::Capturer::scaled(display, FULL_HD)), canvas);
    measure_capture("capture into NV12", *must(prask::SurfaceCapturer::start(display.id(), {FULL_HD, 120})), canvas);

    prask::Decoder::set_vt_decoding(true);
    for (const CodecFormat codec : {CodecFormat::H264, CodecFormat::H265, CodecFormat::VP8})
        measure_codec(codec, false);
    for (const CodecFormat codec : {CodecFormat::VP9, CodecFormat::AV1}) {
        measure_codec(codec, false);
        measure_codec(codec, true);
    }
}
