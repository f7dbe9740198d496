#include "rtc/sctp/channel_set.h"

#include <algorithm>

#include "rtc/sctp/dcep.h"

namespace rtc {
namespace {

// Payload protocol identifiers. SCTP has no empty messages, so one is sent as a single byte under its own identifier.
constexpr uint32_t CONTROL = 50;
constexpr uint32_t BINARY = 53;
constexpr uint32_t EMPTY_TEXT = 56;
constexpr uint32_t EMPTY_BINARY = 57;

SctpMessage binary_message(uint16_t stream, Bytes data) {
    if (data.empty()) return {stream, EMPTY_BINARY, Bytes(1, '\0')};
    return {stream, BINARY, std::move(data)};
}

}  // namespace

void ChannelSet::open(std::shared_ptr<DataChannel> channel) {
    unassigned_.push_back(std::move(channel));
    pump();
}

Result<> ChannelSet::connect(Parity parity, uint16_t remote_port) {
    next_stream_ = parity == Parity::Even ? 0 : 1;
    association_.emplace(handlers_.send_packet);
    auto connected = association_->connect(remote_port);
    if (!connected) association_.reset();
    return connected;
}

void ChannelSet::receive_packet(ByteView packet) {
    if (!association_ || ended_) return;
    association_->receive_packet(packet);
    pump();
}

void ChannelSet::pump() {
    read(Reading::UntilCongested);
    if (!established_ || ended_) return;

    assign_streams();
    bool all_sent = true;
    for (auto& [stream, entry] : entries_) all_sent &= write(stream, entry);
    if (shutting_down_ && all_sent && !std::exchange(shutdown_sent_, true)) association_->shut_down();
}

void ChannelSet::shut_down() {
    shutting_down_ = true;
    for (const auto& [stream, entry] : entries_) entry.channel->finish(ok());
    pump();
}

void ChannelSet::finish(const Result<>& result) {
    read(Reading::Everything);
    ended_ = true;
    for (const auto& channel : unassigned_) channel->finish(result);
    for (const auto& [stream, entry] : entries_) entry.channel->finish(result);
}

void ChannelSet::read(Reading reading) {
    const auto is_congested = [](const auto& pair) { return pair.second.channel->is_congested(); };
    while (association_ && !ended_) {
        if (reading == Reading::UntilCongested && std::ranges::any_of(entries_, is_congested)) return;
        auto report = association_->next_report();
        if (!report) return;
        std::visit(Overloaded{[&](SctpAssociation::Established) { established_ = true; },
                              [&](SctpMessage& message) { receive(std::move(message)); },
                              [&](const SctpAssociation::StreamsReset& reset) {
                                  for (const uint16_t stream : reset.streams) close_by_peer(stream);
                              },
                              [&](SctpAssociation::Ended& ended) { end(std::move(ended.result)); }},
                   *report);
    }
}

void ChannelSet::receive(SctpMessage message) {
    if (message.protocol == CONTROL) return receive_control(message.stream, message.data);
    const auto found = entries_.find(message.stream);
    if (found == entries_.end()) return;
    if (message.protocol == EMPTY_TEXT || message.protocol == EMPTY_BINARY) message.data.clear();
    announce(found->second);
    found->second.channel->deliver(std::move(message.data));
}

void ChannelSet::receive_control(uint16_t stream, ByteView bytes) {
    const auto control = parse_channel_control(bytes);
    if (!control) return;
    const auto* const open = std::get_if<ChannelOpen>(&*control);
    if (open && !entries_.contains(stream) && stream < SCTP_STREAMS && !shutting_down_) {
        entries_[stream] = {.channel = std::make_shared<DataChannel>(open->label, open->reliable, handlers_.attend),
                            .unsent = SctpMessage{stream, CONTROL, write_channel_ack()}};
    }
    if (const auto found = entries_.find(stream); found != entries_.end()) announce(found->second);
}

void ChannelSet::close_by_peer(uint16_t stream) {
    const auto closed = entries_.extract(stream);
    if (!closed) return;
    closed.mapped().channel->finish(ok());
    if (!closed.mapped().reset) association_->reset_stream(stream);
}

void ChannelSet::announce(Entry& entry) {
    if (!std::exchange(entry.announced, true)) handlers_.on_open(entry.channel);
}

void ChannelSet::assign_streams() {
    for (auto& channel : std::exchange(unassigned_, {})) {
        while (entries_.contains(next_stream_)) next_stream_ += 2;
        if (next_stream_ >= SCTP_STREAMS) {
            channel->finish(fail("too many data channels"));
            continue;
        }
        SctpMessage open{next_stream_, CONTROL, write_channel_open(channel->label())};
        entries_[next_stream_] = {.channel = std::move(channel), .unsent = std::move(open)};
    }
}

bool ChannelSet::write(uint16_t stream, Entry& entry) {
    while (true) {
        if (!entry.unsent) {
            auto data = entry.channel->next_outgoing();
            if (!data) break;
            entry.unsent = binary_message(stream, std::move(*data));
        }
        const auto sent = association_->try_send(*entry.unsent);
        if (sent && !*sent) return false;
        // A refusal means that the peer is closing. What it sent before that must still be read, so the channel stays.
        if (!sent) return true;
        entry.unsent.reset();
    }
    // The end of the whole association needs no reset, and would have to wait for it.
    if (!shutting_down_ && entry.channel->is_closed_and_drained() && !std::exchange(entry.reset, true)) {
        association_->reset_stream(stream);
    }
    return true;
}

void ChannelSet::end(Result<> result) {
    ended_ = true;
    handlers_.on_end(std::move(result));
}

}  // namespace rtc
