#include "korvil/core/receive_window.h"

namespace korvil {

bool ReceiveWindow::insert(std::uint32_t sn, ByteView data) {
    if (ahead_by(sn, una_) < 0) return true;
    const std::size_t index = sn - una_;
    if (index >= room()) return false;

    if (index >= early_.size()) early_.resize(index + 1);
    if (!early_[index]) early_[index].emplace(data);
    for (; !early_.empty() && early_.front(); early_.pop_front(), ++una_) {
        if (!early_.front()->empty()) ready_.push_back(std::move(*early_.front()));
    }
    return true;
}

std::size_t ReceiveWindow::read(std::span<char> into) {
    std::size_t total = 0;
    while (total < into.size() && !ready_.empty()) {
        const auto copied = ready_.front().copy(into.data() + total, into.size() - total, read_of_first_);
        total += copied;
        read_of_first_ += copied;
        if (read_of_first_ == ready_.front().size()) {
            ready_.pop_front();
            read_of_first_ = 0;
        }
    }
    return total;
}

}  // namespace korvil
