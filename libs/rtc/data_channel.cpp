#include "rtc/data_channel.h"

#include "rtc/sdp/description.h"

namespace rtc {
namespace {

/// Below this a sender need not wait, which spares small messages a round trip to the connection's thread.
constexpr size_t WRITABLE_WEIGHT = 64 * 1024;
/// Above this the connection stops reading, and the peer's window fills up.
constexpr size_t CONGESTED_WEIGHT = 512 * 1024;

Error write_error(const Result<>& end) {
    return end ? Error("data channel is closed") : end.error();
}

}  // namespace

void DataChannel::Queue::push(Bytes message) {
    weight_ += sizeof(Bytes) + message.size();
    messages_.push_back(std::move(message));
}

Bytes DataChannel::Queue::pop() {
    Bytes message = std::move(messages_.front());
    messages_.pop_front();
    weight_ -= sizeof(Bytes) + message.size();
    return message;
}

DataChannel::DataChannel(std::string label, bool reliable, std::function<void()> attend)
    : label_(std::move(label)), reliable_(reliable), attend_(std::move(attend)) {}

Result<> DataChannel::send(Bytes message) {
    if (message.size() > MAX_MESSAGE_SIZE) return fail("data channel message is too large");
    bool was_idle = false;
    {
        const auto queues = queues_.lock();
        if (queues->end) return fail(write_error(*queues->end));
        was_idle = queues->outgoing.empty();
        queues->outgoing.push(std::move(message));
    }
    if (was_idle) attend_();
    return ok();
}

Task<Result<>> DataChannel::writable() {
    struct Room {
        DataChannel& channel;
        auto take() const { return channel.poll_writable(); }
        void watch(const rt::Waker& waker) const { channel.watch_writable(waker); }
    } room{*this};
    co_return co_await rt::next(room);
}

std::optional<Result<>> DataChannel::poll_writable() const {
    const auto queues = queues_.lock();
    if (queues->end) return fail(write_error(*queues->end));
    if (queues->outgoing.weight() > WRITABLE_WEIGHT) return std::nullopt;
    return ok();
}

void DataChannel::watch_writable(const rt::Waker& waker) {
    writers_.add(waker);
    if (poll_writable()) waker.wake();
}

std::optional<DataChannel::Received> DataChannel::take() {
    std::optional<Received> received;
    bool relieved = false;
    {
        const auto queues = queues_.lock();
        if (!queues->incoming.empty()) {
            const bool was_congested = queues->incoming.weight() > CONGESTED_WEIGHT;
            received.emplace(queues->incoming.pop());
            relieved = was_congested && queues->incoming.weight() <= CONGESTED_WEIGHT;
        } else if (queues->end) {
            received.emplace(*queues->end ? Received(std::nullopt) : fail(queues->end->error()));
        }
    }
    if (relieved) attend_();
    return received;
}

void DataChannel::watch(const rt::Waker& waker) {
    readers_.add(waker);
    const auto queues = queues_.lock();
    if (!queues->incoming.empty() || queues->end) waker.wake();
}

void DataChannel::close() {
    finish(ok());
    queues_.lock()->incoming = {};
    attend_();
}

std::optional<Bytes> DataChannel::next_outgoing() {
    const auto queues = queues_.lock();
    if (queues->outgoing.empty()) return std::nullopt;
    Bytes message = queues->outgoing.pop();
    if (queues->outgoing.weight() <= WRITABLE_WEIGHT) writers_.wake_all();
    return message;
}

void DataChannel::deliver(Bytes message) {
    const auto queues = queues_.lock();
    if (queues->end) return;
    queues->incoming.push(std::move(message));
    readers_.wake_all();
}

bool DataChannel::is_congested() const {
    const auto queues = queues_.lock();
    return !queues->end && queues->incoming.weight() > CONGESTED_WEIGHT;
}

bool DataChannel::is_closed_and_drained() const {
    const auto queues = queues_.lock();
    return queues->end && queues->outgoing.empty();
}

void DataChannel::finish(Result<> end) {
    const auto queues = queues_.lock();
    if (queues->end) return;
    queues->end = std::move(end);
    readers_.wake_all();
    writers_.wake_all();
}

}  // namespace rtc
