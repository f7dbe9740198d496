// VP8 and VP9 through libvpx.
#pragma once

#include <memory>

#include "prask/encode/encoder_api.h"
#include "prask/encode/encoder_cfg.h"

namespace prask {

Result<std::unique_ptr<EncoderApi>> make_vpx_encoder(const EncoderCfg& cfg, bool i444);

}  // namespace prask
