#include "server/terminal/terminal_session.h"

#include "vadro_common/compress.h"
#include "vadro_common/net/polled_fd.h"

namespace kelvoran::server {
namespace {

using namespace terminal_command;
using vadro::TerminalResponse;
using vadro_common::attempted;

constexpr std::size_t MAX_OUTPUT_PIECE = 32 << 10;
constexpr std::size_t LONGEST_PLAIN_OUTPUT = 512;
constexpr std::size_t REPLAY_SIZE = 256 << 10;
/// What the shell printed last fits in fewer. More would come from a process that it left behind.
constexpr int LAST_OUTPUT_PIECES = 8;

/// A source of what the shell prints. The empty text says that nothing more can come.
struct Printed {
    const vadro_common::PolledFd& terminal;

    std::optional<Bytes> take() const {
        Bytes bytes;
        rt::resize_for_overwrite(bytes, MAX_OUTPUT_PIECE);
        std::size_t size = 0;
        vadro_common::Attempt<std::size_t> read;
        // A terminal hands out a few kilobytes at a time.
        do {
            read = attempted(::read(terminal.get(), bytes.data() + size, bytes.size() - size));
            size += read ? read->value_or(0) : 0;
        } while (read && read->value_or(0) > 0 && size < bytes.size());
        if (size == 0 && !read) return std::nullopt;
        return bytes.substr(0, size);
    }
    void watch(const rt::Waker& waker) const { terminal.watch_readable(waker); }
};

/// A source that moves `input` into the terminal, as the shell makes room.
struct Typing {
    const vadro_common::PolledFd& terminal;
    Bytes& input;

    std::optional<rt::Tick> take() const {
        const auto written = attempted(::write(terminal.get(), input.data(), input.size()));
        if (!written) return std::nullopt;
        input.erase(0, written->value_or(input.size()));
        return rt::Tick{};
    }
    void watch(const rt::Waker& waker) const { terminal.watch_writable(waker); }
};

class Terminal {
public:
    Terminal(std::int32_t id, platform::Shell shell, rt::Receiver<TerminalCommand> commands)
        : id_(id),
          terminal_(std::move(shell.terminal)),
          process_(std::move(shell.process)),
          commands_(std::move(commands)) {}

    Task<> run() {
        while (!is_over()) {
            co_await rt::select(
                rt::on(commands_, [this](std::optional<TerminalCommand> command) { on_command(std::move(command)); })
                    .when(!closing_),
                rt::on(Printed{terminal_}, [this](Bytes bytes) { on_printed(bytes); })
                    .when(printing_ && unsent_.empty()),
                rt::on(Typing{terminal_, input_}, [] {}).when(!input_.empty()),
                rt::on(output_, [this] { send_next(); }).when(!unsent_.empty()),
                rt::on(process_.exited(), [this] { on_exit(); }).when(!exited_));
        }
    }

private:
    // A shell that ends while nobody is attached keeps its last words for whoever comes back.
    bool is_over() const { return reported_end_ || (closing_ && !output_); }

    void on_command(std::optional<TerminalCommand> command) {
        if (!command) {
            closing_ = true;
            return detach();
        }
        std::visit(Overloaded{
                       [this](Attach& request) { attach(std::move(request)); },
                       [this](Detach) { detach(); },
                       [this](const Input& input) { type(input.bytes); },
                       [this](platform::TerminalSize size) { LOG_IF_FAILED(resize_terminal(terminal_.get(), size)); },
                       [this](Close) {
                           closing_ = true;
                           process_.hang_up();
                       },
                   },
                   *command);
    }

    void attach(Attach request) {
        detach();
        output_ = std::move(request.output);
        const ByteView replay = recent_output();
        auto& opened = *unsent_.emplace_back().mutable_opened() = std::move(request.opened);
        opened.set_success(true);
        opened.set_pid(process_.pid());
        opened.set_replay_terminal_output(was_attached_ && !replay.empty());
        if (!std::exchange(was_attached_, true)) {
            opened.set_message("Terminal opened");
        } else if (replay.empty()) {
            opened.set_message("Reconnected to existing terminal");
        } else {
            opened.set_message("Reconnected to existing terminal with pending output");
        }
        if (!replay.empty()) queue_output(replay);
        if (exited_) queue_end();
    }

    void detach() {
        output_.reset();
        unsent_.clear();
    }

    void type(ByteView bytes) {
        if (input_.size() + bytes.size() <= MAX_TYPED_AHEAD) {
            input_ += bytes;
        } else if (output_ && (unsent_.empty() || !unsent_.back().has_error())) {
            auto& error = *unsent_.emplace_back().mutable_error();
            error.set_terminal_id(id_);
            error.set_message("The terminal is not reading its input");
        }
    }

    void on_printed(ByteView bytes) {
        printing_ = !bytes.empty();
        // Trimmed rarely, so that a flood is not moved over and over.
        if (recent_.size() > 2 * REPLAY_SIZE) recent_ = Bytes(recent_output());
        recent_ += bytes;
        if (output_ && printing_) queue_output(bytes);
    }

    /// Where it is cut off, it begins with a new line and not in the middle of a character or a control sequence.
    ByteView recent_output() const {
        if (recent_.size() <= REPLAY_SIZE) return recent_;
        const ByteView tail = ByteView(recent_).substr(recent_.size() - REPLAY_SIZE);
        return tail.substr(tail.find('\n') + 1);
    }

    void on_exit() {
        for (int piece = 0; piece < LAST_OUTPUT_PIECES && printing_; ++piece) {
            on_printed(Printed{terminal_}.take().value_or(Bytes()));
        }
        printing_ = false;
        exited_ = true;
        if (output_) queue_end();
    }

    void queue_output(ByteView bytes) {
        Bytes packed = bytes.size() > LONGEST_PLAIN_OUTPUT ? vadro_common::compress(bytes) : Bytes();
        auto& data = *unsent_.emplace_back().mutable_data();
        data.set_terminal_id(id_);
        data.set_compressed(!packed.empty() && packed.size() < bytes.size());
        data.set_data(data.compressed() ? std::move(packed) : Bytes(bytes));
    }

    void queue_end() {
        auto& closed = *unsent_.emplace_back().mutable_closed();
        closed.set_terminal_id(id_);
        closed.set_exit_code(process_.exit_code());
    }

    void send_next() {
        if (output_->is_closed()) return detach();
        const bool is_end = unsent_.front().has_closed();
        // Before the peer can know, so that its next `open` makes a new terminal.
        if (is_end) {
            commands_.close();
            closing_ = true;
        }
        if (output_->try_send(unsent_.front()) != rt::SendStatus::Sent) return;
        unsent_.pop_front();
        reported_end_ = is_end;
    }

    const std::int32_t id_;
    vadro_common::PolledFd terminal_;
    platform::ShellProcess process_;
    rt::Receiver<TerminalCommand> commands_;

    std::optional<TerminalOutput> output_;
    /// Empty while nobody is attached.
    std::deque<TerminalResponse> unsent_;
    Bytes recent_;
    Bytes input_;

    bool was_attached_ = false;
    bool printing_ = true;
    bool exited_ = false;
    bool closing_ = false;
    bool reported_end_ = false;
};

Task<> run_terminal(std::int32_t id, platform::Shell shell, rt::Receiver<TerminalCommand> commands) {
    Terminal terminal(id, std::move(shell), std::move(commands));
    co_await terminal.run();
}

}  // namespace

TerminalSession start_terminal_session(std::int32_t terminal_id, platform::Shell shell) {
    auto [session, commands] = rt::unbounded_channel<TerminalCommand>();
    rt::spawn(run_terminal(terminal_id, std::move(shell), std::move(commands)));
    return std::move(session);
}

}  // namespace kelvoran::server
