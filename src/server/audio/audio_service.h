// The service that publishes this machine's sound: the format once, then an Opus packet every 10 ms. It serves the
// host's connections and, in a registry of its own, the controller's side of a voice call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/subscriber.h"

namespace kelvoran::server::audio_service {

inline constexpr char NAME[] = "audio";

/// Records from the voice-call microphone if there is one, else from the device that the option "audio-input" names,
/// else from the default input. While it can't, it keeps trying and says so only once.
std::unique_ptr<Service> create();

// Any thread may call these, and they hold for every audio service in the process.

/// Has the device chosen and opened again.
void request_restart();

enum class IfChosen : bool { Keep, Replace };

void set_voice_call_input_device(std::optional<std::string> device, IfChosen if_chosen);
std::optional<std::string> get_voice_call_input_device();

/// At the start of a call: takes the default input, unless a microphone has been chosen already.
Task<> choose_call_microphone();
void forget_call_microphone();

}  // namespace kelvoran::server::audio_service
