#include <algorithm>
#include <array>

#include "platform/audio.h"
#include "platform/linux/pulse/connection.h"

namespace platform {
namespace {

/// Left to itself the server would deliver two seconds at a time.
constexpr auto CAPTURE_FRAGMENT = 10ms;
constexpr auto PLAYBACK_BUFFER = 20ms;
constexpr auto SERVER_DECIDES = static_cast<std::uint32_t>(-1);

/// By channel count. The server's own defaults put the speakers in another order.
constexpr std::array LAYOUTS = {
    "mono",
    "front-left,front-right",
    "front-left,front-right,front-center",
    "front-left,front-right,rear-left,rear-right",
    "front-left,front-right,front-center,rear-left,rear-right",
    "front-left,front-right,front-center,lfe,rear-left,rear-right",
    "front-left,front-right,front-center,lfe,rear-center,side-left,side-right",
    "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right",
};

pa_channel_map channel_map(std::uint32_t channels) {
    pa_channel_map map;
    if (channels <= LAYOUTS.size()) return *pa_channel_map_parse(&map, LAYOUTS[channels - 1]);
    return *pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_AUX);
}

pa_stream_flags_t flags_for(const AudioFormat& format) {
    // A stream that the server moved would carry on with a device that nobody chose, in the format of the old one.
    int flags = PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
    if (format.channels > LAYOUTS.size()) flags |= PA_STREAM_NO_REMAP_CHANNELS;
    return static_cast<pa_stream_flags_t>(flags);
}

/// Each has a connection, and so a thread, to itself: one stream can't hold up another.
class Stream final : public AudioStream {
public:
    Stream(std::unique_ptr<pulse::Connection> connection, AudioLossHandler on_lost)
        : connection_(std::move(connection)), on_lost_(std::move(on_lost)) {}

    ~Stream() override {
        const std::scoped_lock lock(*connection_);
        if (!stream_) return;
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_started_callback(stream_.get(), nullptr, nullptr);
        stream_.reset();
    }

    Result<> record(const AudioDevice& device, AudioConsumer consume) {
        const std::scoped_lock lock(*connection_);
        consume_ = std::move(consume);
        TRY(create("Capture", device.format));
        pa_stream_set_read_callback(stream_.get(), call<&Stream::read>, this);
        const pa_buffer_attr buffer{.maxlength = SERVER_DECIDES, .fragsize = bytes_in(CAPTURE_FRAGMENT)};
        pa_stream_connect_record(stream_.get(), device.name.c_str(), &buffer, flags_for(device.format));
        return await_ready();
    }

    Result<> play(const AudioDevice& device, AudioProducer produce) {
        const std::scoped_lock lock(*connection_);
        produce_ = std::move(produce);
        TRY(create("Playback", device.format));
        pa_stream_set_write_callback(stream_.get(), call<&Stream::write>, this);
        const auto on_started = [](pa_stream*, void* self) { static_cast<Stream*>(self)->is_playing_ = true; };
        pa_stream_set_started_callback(stream_.get(), on_started, this);
        const pa_buffer_attr buffer{.maxlength = SERVER_DECIDES,
                                    .tlength = bytes_in(PLAYBACK_BUFFER),
                                    .prebuf = SERVER_DECIDES,
                                    .minreq = bytes_in(PLAYBACK_BUFFER / 4)};
        pa_stream_connect_playback(stream_.get(), device.name.c_str(), &buffer, flags_for(device.format), nullptr,
                                   nullptr);
        return await_ready();
    }

    Result<> start() override {
        const std::scoped_lock lock(*connection_);
        connection_->ask_for_real_time();
        return connection_->finish(pa_stream_cork(stream_.get(), false, nullptr, nullptr));
    }

private:
    template <auto Transfer>
    static void call(pa_stream*, std::size_t bytes, void* self) {
        (static_cast<Stream*>(self)->*Transfer)(bytes);
    }

    Result<> create(const char* name, const AudioFormat& format) {
        if (format.channels == 0 || format.channels > PA_CHANNELS_MAX) return fail("Unsupported format {}", format);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, format.sample_rate, static_cast<std::uint8_t>(format.channels)};
        const pa_channel_map map = channel_map(format.channels);
        stream_.reset(pa_stream_new(connection_->context(), name, &spec, &map));
        if (!stream_) return fail(connection_->last_error());
        const auto on_change = [](pa_stream*, void* self) { static_cast<Stream*>(self)->on_state_changed(); };
        pa_stream_set_state_callback(stream_.get(), on_change, this);
        return {};
    }

    std::uint32_t bytes_in(Duration duration) const {
        return pa_usec_to_bytes(rt::to_micros(duration), pa_stream_get_sample_spec(stream_.get()));
    }

    pa_stream_state_t state() const { return pa_stream_get_state(stream_.get()); }

    Result<> await_ready() {
        TRY(connection_->wait_until([this] { return state() != PA_STREAM_CREATING; }));
        if (state() != PA_STREAM_READY) return fail(connection_->last_error());
        opened_ = true;
        return {};
    }

    void on_state_changed() {
        connection_->wake();
        if (opened_ && state() == PA_STREAM_FAILED) {
            on_lost_(connection_->last_error().context("The device is no longer available"));
        }
    }

    void read(std::size_t bytes) {
        const void* data = nullptr;
        while (pa_stream_peek(stream_.get(), &data, &bytes) == 0 && bytes > 0) {
            // Without data it is a hole in the recording.
            if (data) consume_({static_cast<const float*>(data), bytes / sizeof(float)});
            pa_stream_drop(stream_.get());
        }
    }

    /// Straight into the memory that is shared with the server.
    void write(std::size_t wanted) {
        while (wanted > 0) {
            void* data = nullptr;
            std::size_t bytes = wanted;
            if (pa_stream_begin_write(stream_.get(), &data, &bytes) < 0) return;
            bytes = std::min(bytes, wanted);
            fill({static_cast<float*>(data), bytes / sizeof(float)});
            if (pa_stream_write(stream_.get(), data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            wanted -= bytes;
        }
    }

    // The server wants its buffer filled before the device has woken up, which can take a good part of a second.
    void fill(std::span<float> samples) {
        if (is_playing_) return produce_(samples);
        std::ranges::fill(samples, 0.0F);
    }

    std::unique_ptr<pulse::Connection> connection_;
    rt::Handle<pa_stream, pa_stream_unref> stream_;
    AudioConsumer consume_;
    AudioProducer produce_;
    AudioLossHandler on_lost_;
    bool opened_ = false;
    bool is_playing_ = false;
};

}  // namespace

Result<std::unique_ptr<AudioStream>> open_audio_input(const AudioDevice& device, AudioConsumer consume,
                                                      AudioLossHandler on_lost) {
    auto connection = TRY(pulse::Connection::open());
    auto stream = std::make_unique<Stream>(std::move(connection), std::move(on_lost));
    TRY(stream->record(device, std::move(consume)));
    return stream;
}

Result<std::unique_ptr<AudioStream>> open_audio_output(const AudioDevice& device, AudioProducer produce,
                                                       AudioLossHandler on_lost) {
    auto connection = TRY(pulse::Connection::open());
    auto stream = std::make_unique<Stream>(std::move(connection), std::move(on_lost));
    TRY(stream->play(device, std::move(produce)));
    return stream;
}

}  // namespace platform
