// A byte pipe with what has arrived but is not yet a whole frame, and the frames that it hasn't yet taken.
#pragma once

#include <cstdlib>
#include <deque>
#include <memory>

#include "vadro_common/net/byte_pipe.h"

namespace vadro_common {

class BufferedPipe {
public:
    explicit BufferedPipe(std::unique_ptr<BytePipe> pipe) : pipe_(std::move(pipe)) {}

    /// The bytes not yet consumed. They stay where they are, even once consumed, until the next `fill`.
    ByteView received() const { return {buffer_.get() + begin_, end_ - begin_}; }
    void consume(std::size_t length) { begin_ += length; }
    /// Gives back the room of a long frame that has been consumed, which would otherwise stay until the next `fill`.
    void shrink();

    /// Reads once more and counts the new bytes; 0 is the end of the stream. A reader also keeps the queue moving, so
    /// that what nobody waits for, such as the rest of an abandoned send, still goes out.
    Attempt<std::size_t> fill();
    void watch_fill(const rt::Waker& waker);

    /// Header and payload go out together, without being copied together.
    void queue(Bytes header, Bytes payload);
    std::size_t queued_parts() const { return unsent_.size(); }

    Attempt<> flush();
    void watch_flush(const rt::Waker& waker) { pipe_->watch_writable(waker); }

    /// Drops what is queued, and aborts the pipe.
    void abort();

private:
    Result<> make_room();
    Attempt<std::size_t> write_front();
    void drop_sent(std::size_t length);

    std::unique_ptr<BytePipe> pipe_;

    rt::Handle<char, std::free> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;

    std::deque<Bytes> unsent_;
    /// How much of the first of them has been written.
    std::size_t front_sent_ = 0;
    std::optional<Error> write_error_;
};

}  // namespace vadro_common
