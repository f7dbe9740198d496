#include "audio/output_retry.h"

namespace kelvoran::audio {

void OutputRetry::lost(Instant now) {
    is_waiting_ = true;
    next_try_ = now;
    last_reason_.clear();
}

bool OutputRetry::failed(const Error& reason, Instant now) {
    is_waiting_ = true;
    next_try_ = now + INTERVAL;
    return std::exchange(last_reason_, reason.message()) != reason.message();
}

void OutputRetry::opened() {
    is_waiting_ = false;
    last_reason_.clear();
}

}  // namespace kelvoran::audio
