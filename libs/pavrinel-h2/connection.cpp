#include "pavrinel-h2/connection.h"

#include "rt/guarded.h"
#include "rt/notifier.h"

namespace h2 {

using vadro_common::BytePipe;

struct Connection::Shared {
    rt::Guarded<Session> session;
    /// Tells the driver that there may be something to send.
    rt::Notifier stirred;
    std::atomic<bool> abandoned = false;
};

namespace {

/// One TLS record.
constexpr std::size_t READ_SIZE = 16 * 1024;
/// So that a busy connection takes turns with the runtime's other tasks.
constexpr int STEPS_PER_TURN = 16;

/// Moves bytes between the pipe and the session. As a source it gives the reason why the connection ended.
class Driver {
public:
    Driver(std::shared_ptr<Connection::Shared> shared, std::unique_ptr<BytePipe> pipe)
        : shared_(std::move(shared)), pipe_(std::move(pipe)) {}

    std::optional<Error> take() {
        shared_->stirred.take();
        if (auto outcome = turn(); !outcome) return std::move(outcome).error();
        return std::nullopt;
    }

    void watch(const rt::Waker& waker) {
        shared_->stirred.watch(waker);
        pipe_->watch_readable(waker);
        if (!unsent_.empty()) pipe_->watch_writable(waker);
        waker.wake_at(next_expiry_);
    }

private:
    Result<> turn() {
        TRY(read());
        next_expiry_ = shared_->session.lock()->expire(Clock::now());
        TRY(write());
        if (is_unused()) {
            shared_->session.lock()->terminate();
            TRY(write());
            return fail("connection closed");
        }
        if (unsent_.empty() && shared_->session.lock()->is_over()) return fail("connection closed by the server");
        return ok();
    }

    Result<> read() {
        std::array<char, READ_SIZE> buffer;
        for (int step = 0; step < STEPS_PER_TURN; ++step) {
            const auto attempt = pipe_->read(buffer);
            if (!attempt) return ok();
            const std::size_t count = TRY(*attempt);
            if (count == 0) return fail(rt::os_error(ECONNRESET));
            TRY(shared_->session.lock()->receive({buffer.data(), count}));
        }
        shared_->stirred.notify();
        return ok();
    }

    bool is_unused() const { return shared_->abandoned && !shared_->session.lock()->has_streams(); }

    Result<> write() {
        for (int step = 0; step < STEPS_PER_TURN; ++step) {
            if (unsent_.empty()) TRY(shared_->session.lock()->produce(unsent_));
            if (unsent_.empty()) return ok();
            const ByteView bytes = unsent_.view();
            const auto attempt = pipe_->write({&bytes, 1});
            if (!attempt) return ok();
            unsent_.consume(TRY(*attempt));
        }
        shared_->stirred.notify();
        return ok();
    }

    std::shared_ptr<Connection::Shared> shared_;
    std::unique_ptr<BytePipe> pipe_;
    vadro_common::ByteQueue unsent_;
    Instant next_expiry_ = Instant::max();
};

Task<> drive(std::shared_ptr<Connection::Shared> shared, std::unique_ptr<BytePipe> pipe) {
    Driver driver(shared, std::move(pipe));
    const Error reason = co_await rt::next(driver);
    shared->session.lock()->end(reason);
}

}  // namespace

Connection::Connection(std::unique_ptr<BytePipe> pipe) : shared_(std::make_shared<Shared>()) {
    rt::spawn(drive(shared_, std::move(pipe)));
}

Connection::~Connection() {
    shared_->abandoned = true;
    shared_->stirred.notify();
}

Result<std::unique_ptr<H2Duplex>> Connection::request(std::span<const Header> headers) {
    const StreamId id = TRY(shared_->session.lock()->request(headers));
    shared_->stirred.notify();
    return std::make_unique<H2Duplex>(shared_, id);
}

H2Duplex::~H2Duplex() {
    shared_->session.lock()->release(id_, Clock::now());
    shared_->stirred.notify();
}

void H2Duplex::abort() {
    shared_->session.lock()->abort(id_);
}

Task<Result<int>> H2Duplex::status() {
    return vadro_common::keep_trying(
        [this] { return shared_->session.lock()->status(id_); },
        [this](const rt::Waker& waker) { shared_->session.lock()->watch_status(id_, waker); });
}

Attempt<std::size_t> H2Duplex::read(std::span<char> into) {
    const auto session = shared_->session.lock();
    auto count = session->read(id_, into);
    if (count && session->has_output()) shared_->stirred.notify();
    return count;
}

Attempt<std::size_t> H2Duplex::write(std::span<const ByteView> parts) {
    auto count = shared_->session.lock()->write(id_, parts);
    if (count) shared_->stirred.notify();
    return count;
}

void H2Duplex::watch_readable(const rt::Waker& waker) {
    shared_->session.lock()->watch_read(id_, waker);
}

void H2Duplex::watch_writable(const rt::Waker& waker) {
    shared_->session.lock()->watch_write(id_, waker);
}

}  // namespace h2
