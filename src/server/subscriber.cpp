#include "server/subscriber.h"

#include "base/message.h"

namespace kelvoran::server {

void ConnInner::send(SharedMessage message) const {
    const bool is_video = message->has_video_frame() || message->misc().has_switch_display();
    const OutgoingSender& queue = is_video ? tx_video_ : tx_;
    if (!queue.send({Clock::now(), std::move(message)})) LOG_DEBUG("#{} takes no more messages", id_);
}

void ConnInner::send(vadro::Message message) const {
    send(std::make_shared<const vadro::Message>(std::move(message)));
}

}  // namespace kelvoran::server
