// AV1 through libaom, tuned for screen content in real time.
#pragma once

#include <memory>

#include "prask/encode/encoder_api.h"
#include "prask/encode/encoder_cfg.h"

namespace prask {

Result<std::unique_ptr<EncoderApi>> make_aom_encoder(const EncoderCfg& cfg, bool i444);

}  // namespace prask
