// Sound devices. Samples are always interleaved floats, whatever the hardware works in.
//
// Every call here blocks. With no sound system running, each fails with `std::errc::connection_refused`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rt/prelude.h"

namespace platform {

/// The number of channels decides their order:
///
///     1  mono           3  L R C          5  FL FR C BL BR        7  FL FR C LFE B SL SR
///     2  L R            4  FL FR BL BR    6  FL FR C LFE BL BR    8  FL FR C LFE BL BR SL SR
///
/// More than eight come in the device's own order.
struct AudioFormat {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

struct AudioDevice {
    std::string name;
    AudioFormat format;
};

/// Microphones, and for each output an input that hears what it plays.
Result<std::vector<AudioDevice>> audio_inputs();
Result<AudioDevice> default_audio_input();
Result<AudioDevice> default_audio_output();

/// Stays on the device it was opened on. No callback runs once it is destroyed.
class AudioStream {
public:
    virtual ~AudioStream() = default;

    /// Until now nothing has been recorded or heard.
    virtual Result<> start() = 0;
};

// These run on the stream's real-time thread, one at a time, and must neither wait nor allocate.
/// Takes whole frames, about 10 ms of them.
using AudioConsumer = std::move_only_function<void(std::span<const float>)>;
/// Fills whole frames, which are heard about 20 ms later. It is not called before the device is really running.
using AudioProducer = std::move_only_function<void(std::span<float>)>;
/// The device or the sound system has gone. It is the stream's last call.
using AudioLossHandler = std::move_only_function<void(const Error&)>;

/// The stream has the format that `device` states, which need not be the device's own.
Result<std::unique_ptr<AudioStream>> open_audio_input(const AudioDevice& device, AudioConsumer consume,
                                                      AudioLossHandler on_lost);
Result<std::unique_ptr<AudioStream>> open_audio_output(const AudioDevice& device, AudioProducer produce,
                                                       AudioLossHandler on_lost);

}  // namespace platform

template <>
struct fmt::formatter<platform::AudioFormat> : formatter<std::string_view> {
    auto format(const platform::AudioFormat& audio, format_context& out) const {
        return fmt::format_to(out.out(), "{{ sample_rate: {}, channels: {} }}", audio.sample_rate, audio.channels);
    }
};
