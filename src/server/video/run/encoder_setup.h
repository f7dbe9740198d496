// Builds the encoder, and the recorder, that one run of a video service uses.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "prask/encode/encoder_api.h"
#include "prask/encode/encoder_cfg.h"
#include "prask/record/recorder.h"
#include "server/video/run/captured_display.h"

namespace kelvoran::server::video_service {

struct Recording {
    bool viewer_records = false;
    bool host_records = false;

    /// As the quality control and the options have it now.
    static Recording current();

    bool any() const { return viewer_records || host_records; }
};

struct EncoderSetup {
    prask::EncoderCfg cfg;
    bool i444 = false;
    std::unique_ptr<prask::EncoderApi> encoder;
    std::optional<prask::Recorder> recorder;

    /// Fails with `SWITCH` once the viewers have agreed on another codec or chroma.
    Result<> check_still_negotiated() const;
};

/// For the negotiated codec, or failing that for VP9. Fails with `SWITCH` when that takes another kind of capturer.
Result<EncoderSetup> setup_encoder(const CapturedDisplay& display, const std::string& name, Recording recording,
                                   float quality);

}  // namespace kelvoran::server::video_service
