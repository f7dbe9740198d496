#include "client/media/video_budget.h"

#include "prask/decode/picture_memory.h"

namespace kelvoran::client {

VideoBudget::VideoBudget(std::int64_t pixels, std::int64_t decoding_bytes, std::size_t waiting_bytes)
    : pixels_left_(pixels),
      bytes_left_(waiting_bytes),
      decoding_memory_(std::make_shared<prask::DecodingMemory>(decoding_bytes)) {}

VideoBudget::~VideoBudget() = default;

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
