#include "prask/encode/vt/software_session.h"

namespace prask {

Result<std::unique_ptr<CompressionSession>> CompressionSession::create(const Config& config) {
    return config.codec == CodecFormat::H265 ? make_x265_session(config) : make_x264_session(config);
}

bool CompressionSession::is_accelerated(CodecFormat /*codec*/) {
    return false;
}

}  // namespace prask
