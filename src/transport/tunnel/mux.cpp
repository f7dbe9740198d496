#include "transport/tunnel/mux.h"

#include <limits>

namespace kelvoran::tunnel {
namespace {

using vadro_common::Stream;

Task<> run_opened(std::shared_ptr<Channel> channel, Frame request, Stream socket) {
    co_await channel->send(std::move(request));
    co_await channel->carry(std::move(socket));
}

Task<> run_accepted(std::shared_ptr<Channel> channel, std::int32_t id, PortForwardMux::Connecting connecting) {
    auto socket = co_await std::move(connecting);
    if (!socket) co_return co_await channel->send(PortForwardMux::refusal(id, socket.error().message()));
    Frame answer;
    answer.mutable_opened()->set_channel_id(id);
    answer.mutable_opened()->set_success(true);
    answer.mutable_opened()->set_window(WINDOW);
    co_await channel->send(std::move(answer));
    co_await channel->carry(std::move(*socket));
}

}  // namespace

vadro::Message message_of(Frame frame) {
    vadro::Message message;
    *message.mutable_port_forward_channel() = std::move(frame);
    return message;
}

void PortForwardMux::open(Stream socket, const std::string& host, std::int32_t port) {
    forget_ended();
    do {
        last_id_ = last_id_ % std::numeric_limits<std::int32_t>::max() + 1;
    } while (channels_.contains(last_id_));

    Frame request;
    request.mutable_open()->set_channel_id(last_id_);
    request.mutable_open()->set_host(host);
    request.mutable_open()->set_port(port);
    request.mutable_open()->set_window(WINDOW);
    tasks_.add(run_opened(add_channel(last_id_), std::move(request), std::move(socket)));
}

std::optional<Frame> PortForwardMux::accept(const vadro::PortForwardOpen& request, Connecting connecting) {
    forget_ended();
    const std::int32_t id = request.channel_id();
    // Any answer would be taken for one about the channel that has this number.
    if (channels_.contains(id)) return std::nullopt;
    if (tasks_.size() >= MAX_CHANNELS) return refusal(id, "Too many port forward channels");

    auto channel = add_channel(id);
    channel->grant(request.window());
    tasks_.add(run_accepted(std::move(channel), id, std::move(connecting)));
    return std::nullopt;
}

std::optional<Frame> PortForwardMux::on_frame(Frame& frame) {
    switch (frame.union_case()) {
        case Frame::kData: {
            const std::int32_t id = frame.data().channel_id();
            const auto channel = find(id);
            if (!channel || channel->deliver(std::move(*frame.mutable_data()->mutable_data()))) break;
            LOG_WARN("Port forward channel {} overran its window", id);
            close(id);
            return close_frame(id);
        }
        case Frame::kWindowUpdate:
            if (const auto channel = find(frame.window_update().channel_id())) {
                channel->grant(frame.window_update().add());
            }
            break;
        case Frame::kOpened:
            if (const auto& answer = frame.opened(); !answer.success()) {
                LOG_WARN("Port forward channel {} was refused: {}", answer.channel_id(), answer.message());
                close(answer.channel_id());
            } else if (const auto channel = find(answer.channel_id())) {
                channel->grant(answer.window());
            }
            break;
        case Frame::kClose: close(frame.close().channel_id()); break;
        default: break;
    }
    return std::nullopt;
}

Frame PortForwardMux::refusal(std::int32_t channel_id, std::string reason) {
    Frame frame;
    frame.mutable_opened()->set_channel_id(channel_id);
    frame.mutable_opened()->set_message(std::move(reason));
    return frame;
}

std::shared_ptr<Channel> PortForwardMux::add_channel(std::int32_t id) {
    auto channel = std::make_shared<Channel>(id, outgoing_.sender);
    channels_[id] = channel;
    return channel;
}

std::shared_ptr<Channel> PortForwardMux::find(std::int32_t id) const {
    const auto found = channels_.find(id);
    return found == channels_.end() ? nullptr : found->second.lock();
}

void PortForwardMux::close(std::int32_t id) {
    if (const auto channel = find(id)) channel->close();
    channels_.erase(id);
}

void PortForwardMux::forget_ended() {
    while (tasks_.take()) continue;
    std::erase_if(channels_, [](const auto& entry) { return entry.second.expired(); });
}

}  // namespace kelvoran::tunnel
