#include "prask/record/webm_recorder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fmt/chrono.h>

#include <cstring>

#include "base/message.h"
#include "prask/errcode.h"
#include "rt/owner.h"

namespace prask {
namespace {

constexpr AVRational MILLISECONDS{1, 1000};
constexpr auto SHORTEST_RECORDING = 1s;

/// Replaces control characters, and those that some file system gives a meaning.
std::string safe_in_file_name(std::string_view text) {
    constexpr std::string_view RESERVED = "\"*/:<>?\\|\x7f";
    std::string safe;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0; };
        const bool high_control = byte(i) == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f;
        safe += high_control || byte(i) < 0x20 || RESERVED.contains(text[i]) ? '_' : text[i];
        if (high_control) ++i;
    }
    return safe;
}

AVCodecID codec_id(CodecFormat format) {
    if (format == CodecFormat::AV1) return AV_CODEC_ID_AV1;
    return format == CodecFormat::VP9 ? AV_CODEC_ID_VP9 : AV_CODEC_ID_VP8;
}

Result<> set_codec_private(AVCodecParameters& track, std::string_view data) {
    av_freep(&track.extradata);
    track.extradata = static_cast<std::uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!track.extradata) return fail("Failed to set codec private");
    std::memcpy(track.extradata, data.data(), data.size());
    track.extradata_size = static_cast<int>(data.size());
    return {};
}

}  // namespace

std::string recording_file_name(const RecorderContext& context, CodecFormat format,
                                std::chrono::system_clock::time_point now) {
    return fmt::format("{}_{}_{:%Y%m%d%H%M%S}{:03}_{}{}_{}.webm", context.server ? "incoming" : "outgoing",
                       safe_in_file_name(context.id), fmt::localtime(std::chrono::system_clock::to_time_t(now)),
                       now.time_since_epoch() / 1ms % 1000, context.camera ? "camera" : "display", context.display,
                       short_name(format));
}

void WebmRecorder::CloseMuxer::operator()(AVFormatContext* muxer) const {
    avio_closep(&muxer->pb);
    avformat_free_context(muxer);
}

Result<std::unique_ptr<WebmRecorder>> WebmRecorder::create(const RecorderContext& context, Size size,
                                                           CodecFormat format) {
    const std::filesystem::path folder = context.dir;
    std::error_code error;
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (error) return fail("{}: {}", context.dir, error.message());
    auto path = folder / recording_file_name(context, format, std::chrono::system_clock::now());

    AVFormatContext* allocated = nullptr;
    avformat_alloc_output_context2(&allocated, nullptr, "webm", nullptr);
    Muxer muxer(allocated);
    AVStream* track = muxer ? avformat_new_stream(muxer.get(), nullptr) : nullptr;
    if (!track) return fail("Failed to create webm mux");
    track->time_base = MILLISECONDS;
    track->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    track->codecpar->codec_id = codec_id(format);
    track->codecpar->width = size.width;
    track->codecpar->height = size.height;

    // Without the scheme, a folder's name could choose one of the library's network protocols.
    if (const int status = avio_open(&muxer->pb, ("file:" + path.string()).c_str(), AVIO_FLAG_WRITE); status < 0) {
        return fail("{}: {}", path.string(), std::generic_category().message(AVUNERROR(status)));
    }
    return std::unique_ptr<WebmRecorder>(new WebmRecorder(context, std::move(path), std::move(muxer), size, format));
}

WebmRecorder::WebmRecorder(const RecorderContext& context, std::filesystem::path path, Muxer muxer, Size size,
                           CodecFormat format)
    : tx_(context.tx), path_(std::move(path)), muxer_(std::move(muxer)), size_(size), format_(format) {
    if (tx_) tx_({.kind = RecordState::Kind::NewFile, .filename = path_.string()});
}

WebmRecorder::~WebmRecorder() {
    if (first_pts_ && av_write_trailer(muxer_.get()) < 0) LOG_ERROR("failed to finish {}", path_.string());
    muxer_.reset();

    const bool worth_keeping = first_pts_ && Clock::now() - start_ >= SHORTEST_RECORDING;
    std::error_code ignored;
    if (!worth_keeping) std::filesystem::remove(path_, ignored);
    if (tx_) tx_({.kind = worth_keeping ? RecordState::Kind::WriteTail : RecordState::Kind::RemoveFile});
}

Result<> WebmRecorder::write_header(const vadro::EncodedVideoFrame& key_frame) {
    // The muxer builds AV1's configuration record from the sequence header, which it finds in the key frame.
    if (format_ == CodecFormat::AV1) TRY(set_codec_private(*muxer_->streams[0]->codecpar, key_frame.data()));
    if (const int status = avformat_write_header(muxer_.get(), nullptr); status < 0) {
        return fail("Failed to create webm mux: {}", errcode(status));
    }
    first_pts_ = key_frame.pts();
    return {};
}

Result<> WebmRecorder::write_video(const vadro::EncodedVideoFrame& frame) {
    if (frame.data().empty() || (!first_pts_ && !frame.key())) return {};
    if (!first_pts_) TRY(write_header(frame));

    const rt::Handle<AVPacket, av_packet_free> packet(av_packet_alloc());
    if (!packet) return fail(errcode(AVERROR(ENOMEM)));
    TRY(check_status(av_new_packet(packet.get(), static_cast<int>(frame.data().size()))));
    std::memcpy(packet->data, frame.data().data(), frame.data().size());
    // A recording may begin in the middle of a stream, but its own time begins at zero.
    packet->pts = packet->dts = av_rescale_q(frame.pts() - *first_pts_, MILLISECONDS, muxer_->streams[0]->time_base);
    packet->flags = frame.key() ? AV_PKT_FLAG_KEY : 0;
    return check_status(std::min(av_write_frame(muxer_.get(), packet.get()), 0));
}

}  // namespace prask
