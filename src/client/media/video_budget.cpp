#include "client/media/video_budget.h"

namespace kelvoran::client {

bool VideoBudget::Share::resize(std::int64_t pixels) {
    const std::scoped_lock lock(budget_->mutex_);
    const std::int64_t growth = pixels - pixels_;
    if (growth > budget_->pixels_left_) return false;
    budget_->pixels_left_ -= growth;
    pixels_ = pixels;
    return true;
}

std::int64_t VideoBudget::Share::available() const {
    const std::scoped_lock lock(budget_->mutex_);
    return pixels_ + budget_->pixels_left_;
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
