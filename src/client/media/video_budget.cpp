#include "client/media/video_budget.h"

#include "prask/decode/decoder.h"

namespace kelvoran::client {

const std::int64_t VideoBudget::BYTES = PIXELS * prask::costliest_bytes_per_pixel();

bool VideoBudget::Share::resize(Cost cost) {
    const std::scoped_lock lock(budget_->mutex_);
    Cost& left = budget_->decoding_left_;
    const Cost growth{cost.pixels - cost_.pixels, cost.bytes - cost_.bytes};
    if (growth.pixels > left.pixels || growth.bytes > left.bytes) return false;
    left = {left.pixels - growth.pixels, left.bytes - growth.bytes};
    cost_ = cost;
    return true;
}

VideoBudget::Cost VideoBudget::Share::available() const {
    const std::scoped_lock lock(budget_->mutex_);
    const Cost& left = budget_->decoding_left_;
    return {cost_.pixels + left.pixels, cost_.bytes + left.bytes};
}

bool VideoBudget::take_bytes(std::size_t bytes) {
    const std::scoped_lock lock(mutex_);
    if (bytes > bytes_left_) return false;
    bytes_left_ -= bytes;
    return true;
}

void VideoBudget::give_bytes(std::size_t bytes) {
    const std::scoped_lock lock(mutex_);
    bytes_left_ += bytes;
}

}  // namespace kelvoran::client
