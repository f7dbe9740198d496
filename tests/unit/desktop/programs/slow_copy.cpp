// Copies a long text as a slow application does: it hands the text out in small pieces, a few a second, until somebody
// else copies, and then the rest at once, as an owner finishes what it has begun after it has lost the clipboard. So a
// reader is sure to be in the middle of the text when the newer copy is made. Usage: slow_copy BYTES. It prints
// "copied" once the clipboard is its own, "asked" when the text is first asked for, "overtaken" when another has
// copied, and "given" each time a reader has taken all of it, and offers it until it is ended.
#include <poll.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <utility>

#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/desktop.h"

namespace {

using namespace platform::x11;

constexpr std::size_t SMALL_PIECE = 4 << 10;
constexpr std::size_t LARGE_PIECE = 192 << 10;
constexpr auto SLOW_PACE = 100ms;

/// Hexadecimal digits, which compress about as far as an ordinary long text.
std::string text_of(std::size_t size) {
    std::string text(size, '0');
    std::mt19937_64 random(size);
    for (std::size_t at = 0; at < size; at += 16) {
        std::array<char, 16> digits{};
        const auto written = std::to_chars(digits.begin(), digits.end(), random() | (1ULL << 63), 16).ptr;
        std::memcpy(text.data() + at, digits.data(), std::min<std::size_t>(written - digits.begin(), size - at));
    }
    return text;
}

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

struct Transfer {
    std::size_t sent = 0;
    /// The reader has taken the last piece and waits for the next.
    bool wanted = false;
    Instant sent_at{};
};

class SlowOwner {
public:
    SlowOwner(Connection x, std::string text) : x_(std::move(x)), text_(std::move(text)) {}

    bool claim() {
        xcb_set_selection_owner(x_, window_, clipboard_, XCB_CURRENT_TIME);
        const auto owner = x_.reply(xcb_get_selection_owner_reply, xcb_get_selection_owner(x_, clipboard_));
        return owner && (*owner)->owner == window_;
    }

    void serve() {
        while (true) {
            const Event event = x_.wait_for_event(Clock::now() + SLOW_PACE / 4).value_or(nullptr);
            if (x_.is_lost()) return;
            if (event) on_event(*event);
            send_pieces();
        }
    }

private:
    using Mailbox = std::pair<xcb_window_t, xcb_atom_t>;

    void on_event(const xcb_generic_event_t& event) {
        switch (type_of(event)) {
            case XCB_SELECTION_REQUEST: answer(event_as<xcb_selection_request_event_t>(event)); break;
            case XCB_SELECTION_CLEAR:
                if (!std::exchange(overtaken_, true)) say("overtaken");
                break;
            case XCB_PROPERTY_NOTIFY: {
                const auto& change = event_as<xcb_property_notify_event_t>(event);
                const auto found = transfers_.find({change.window, change.atom});
                if (found != transfers_.end() && change.state == XCB_PROPERTY_DELETE) found->second.wanted = true;
                break;
            }
            default: break;
        }
    }

    void answer(const xcb_selection_request_event_t& request) {
        const Mailbox mailbox{request.requestor, request.property};
        bool delivered = request.property != XCB_ATOM_NONE;
        if (delivered && request.target == targets_) {
            const std::uint32_t offered[] = {targets_, utf8_};
            put(mailbox, XCB_ATOM_ATOM, 32, offered, std::size(offered));
        } else if (delivered && request.target == utf8_) {
            if (!asked_) say("asked");
            asked_ = true;
            const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(x_, request.requestor, XCB_CW_EVENT_MASK, &events);
            const auto size = static_cast<std::uint32_t>(text_.size());
            put(mailbox, x_.atom("INCR"), 32, &size, 1);
            transfers_[mailbox] = {};
        } else {
            delivered = false;
        }
        xcb_selection_notify_event_t notice{};
        notice.response_type = XCB_SELECTION_NOTIFY;
        notice.time = request.time;
        notice.requestor = request.requestor;
        notice.selection = request.selection;
        notice.target = request.target;
        notice.property = delivered ? request.property : XCB_ATOM_NONE;
        std::array<char, 32> wire{};
        std::memcpy(wire.data(), &notice, sizeof notice);
        xcb_send_event(x_, false, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire.data());
        xcb_flush(x_);
    }

    void send_pieces() {
        const Instant now = Clock::now();
        for (auto transfer = transfers_.begin(); transfer != transfers_.end();) {
            auto& [mailbox, state] = *transfer;
            if (!state.wanted || (!overtaken_ && now - state.sent_at < SLOW_PACE)) {
                ++transfer;
                continue;
            }
            const std::size_t length = std::min(overtaken_ ? LARGE_PIECE : SMALL_PIECE, text_.size() - state.sent);
            put(mailbox, utf8_, 8, text_.data() + state.sent, length);
            state = {.sent = state.sent + length, .wanted = false, .sent_at = now};
            if (length > 0) {
                ++transfer;
                continue;
            }
            say("given");
            transfer = transfers_.erase(transfer);
        }
        xcb_flush(x_);
    }

    void put(Mailbox to, xcb_atom_t type, std::uint8_t bits, const void* data, std::size_t count) const {
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, to.first, to.second, type, bits, count, data);
    }

    const Connection x_;
    const std::string text_;
    const xcb_window_t window_ = create_hidden_window(x_);
    const xcb_atom_t clipboard_ = x_.atom("CLIPBOARD");
    const xcb_atom_t targets_ = x_.atom("TARGETS");
    const xcb_atom_t utf8_ = x_.atom("UTF8_STRING");
    std::map<Mailbox, Transfer> transfers_;
    bool asked_ = false;
    bool overtaken_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t size = 0;
    if (argc != 2 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), size).ec != std::errc{}) return 2;
    auto x = Connection::open();
    if (!x) return 1;
    SlowOwner owner(std::move(*x), text_of(size));
    if (!owner.claim()) return 1;
    say("copied");
    owner.serve();
}
