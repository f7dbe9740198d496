// One data channel: two queues of messages between its user, on any thread, and the connection's own thread.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "rt/guarded.h"
#include "rt/prelude.h"
#include "rt/select.h"

namespace rtc {

class DataChannel {
public:
    /// A message, nothing once the channel has ended, or the reason why the connection failed.
    using Received = Result<std::optional<Bytes>>;

    /// `attend` asks the connection to look at this channel again.
    DataChannel(std::string label, bool reliable, std::function<void()> attend);

    const std::string& label() const { return label_; }

    /// Ordered, and retransmitted without limit. Ours always are.
    bool is_reliable() const { return reliable_; }

    /// Queues a binary message of at most `MAX_MESSAGE_SIZE` bytes. The queue has no limit: a sender keeps it short by
    /// waiting for `writable`.
    Result<> send(Bytes message);

    /// Succeeds when little is left in the queue, and fails when the channel closes.
    Task<Result<>> writable();
    /// The same without waiting: nothing while the queue is long.
    std::optional<Result<>> poll_writable() const;
    void watch_writable(const rt::Waker& waker);

    /// As a source it gives what the peer sent, all of it before the end. While nobody takes, the peer is held back.
    std::optional<Received> take();
    void watch(const rt::Waker& waker);

    /// What is queued is still sent, and what arrives is dropped. May be repeated.
    void close();

private:
    friend class ChannelSet;

    class Queue {
    public:
        bool empty() const { return messages_.empty(); }
        /// The memory that the messages take up, roughly.
        size_t weight() const { return weight_; }
        void push(Bytes message);
        Bytes pop();

    private:
        std::deque<Bytes> messages_;
        size_t weight_ = 0;
    };

    struct Queues {
        Queue outgoing;
        Queue incoming;
        /// Set once nothing more can be sent or arrive: to success if the channel was closed in good order.
        std::optional<Result<>> end;
    };

    // The connection's side.
    std::optional<Bytes> next_outgoing();
    void deliver(Bytes message);
    bool is_congested() const;
    bool is_closed_and_drained() const;
    void finish(Result<> end);

    const std::string label_;
    const bool reliable_;
    const std::function<void()> attend_;
    rt::Guarded<Queues> queues_;
    rt::WaitList readers_;
    rt::WaitList writers_;
};

}  // namespace rtc
