// Reading the CLIPBOARD selection. X stores nothing: every format is asked of the application that copied, which may
// be slow, hung or gone.

#include <unicode/unistr.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <functional>

#include "platform/linux/x11/clipboard/targets.h"
#include "platform/linux/x11/desktop.h"
#include "rt/text.h"

namespace platform {
namespace {

/// An owner may have to encode a large picture before it can answer.
constexpr Duration ANSWER_TIMEOUT = 4s;
constexpr Duration READ_TIMEOUT = 60s;
/// No peer would take more.
constexpr std::size_t LARGEST_ENTRY = 256 << 20;

Bytes to_utf8(Bytes data, std::string_view target) {
    // Some browsers offer their HTML as UTF-16.
    const bool is_utf16 = data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF");
    // Many applications put UTF-8 under the Latin-1 name, and real Latin-1 is hardly ever valid UTF-8.
    if (is_utf16 || (target == x11::LATIN1_TARGET && !rt::is_utf8(data))) {
        const icu::UnicodeString text(data.data(), static_cast<std::int32_t>(data.size()),
                                      is_utf16 ? "UTF-16" : "ISO-8859-1");
        data.clear();
        text.toUTF8String(data);
    }
    while (data.ends_with('\0')) data.pop_back();
    return rt::is_utf8(data) ? std::move(data) : rt::to_utf8_lossy(data);
}

/// One read of the clipboard. It has a window of its own, so a late answer to an abandoned read reaches nobody.
class Conversation {
public:
    using OnOtherEvent = std::function<void(const xcb_generic_event_t&)>;

    Conversation(const x11::Connection& x, OnOtherEvent on_other_event)
        : x_(x), on_other_event_(std::move(on_other_event)) {}
    Conversation(const Conversation&) = delete;

    ~Conversation() {
        xcb_destroy_window(x_, window_);
        xcb_flush(x_);
    }

    /// A property without a type when the owner refuses.
    Result<x11::Property> ask(xcb_atom_t target) {
        xcb_convert_selection(x_, window_, selection_, target, mailbox_, XCB_CURRENT_TIME);
        const auto answer = TRY(wait_for<xcb_selection_notify_event_t>(
            XCB_SELECTION_NOTIFY, [&](const auto& event) { return event.requestor == window_; }));
        if (answer.property == XCB_ATOM_NONE) return x11::Property{};
        auto property = TRY(take_mail());
        if (property.type == incremental_) return receive_in_pieces();
        return property;
    }

private:
    Result<x11::Property> take_mail() { return x11::read_property(x_, window_, mailbox_, x11::AfterReading::Delete); }

    /// Taking a piece asks for the next, and an empty one is the last.
    Result<x11::Property> receive_in_pieces() {
        x11::Property whole;
        while (whole.value.size() <= LARGEST_ENTRY) {
            TRY(wait_for<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY, [&](const auto& event) {
                return event.window == window_ && event.atom == mailbox_ && event.state == XCB_PROPERTY_NEW_VALUE;
            }));
            const auto piece = TRY(take_mail());
            if (piece.type == XCB_ATOM_NONE) continue;
            whole.type = piece.type;
            if (piece.value.empty()) return whole;
            whole.value += piece.value;
        }
        return fail(Error("the clipboard's contents are too large", make_error_code(std::errc::value_too_large)));
    }

    template <class Specific>
    Result<Specific> wait_for(std::uint8_t type, auto is_wanted) {
        const Instant deadline = std::min(Clock::now() + ANSWER_TIMEOUT, give_up_at_);
        while (const x11::Event event = TRY(x_.wait_for_event(deadline))) {
            if (Clock::now() > give_up_at_) break;
            if (x11::type_of(*event) == type && is_wanted(x11::event_as<Specific>(*event)))
                return x11::event_as<Specific>(*event);
            on_other_event_(*event);
        }
        return fail(Error("the clipboard's owner doesn't answer", make_error_code(std::errc::timed_out)));
    }

    const x11::Connection& x_;
    const OnOtherEvent on_other_event_;
    const xcb_window_t window_ = x11::create_hidden_window(x_);
    const xcb_atom_t selection_ = x_.atom("CLIPBOARD");
    const xcb_atom_t mailbox_ = x_.atom("PAVRINEL_CLIPBOARD");
    const xcb_atom_t incremental_ = x_.atom("INCR");
    const Instant give_up_at_ = Clock::now() + READ_TIMEOUT;
};

class SelectionReader final : public ClipboardReader {
public:
    explicit SelectionReader(x11::Connection x) : x_(std::move(x)) { hear_of_copies(); }

    Result<std::vector<ClipboardEntry>> read(std::span<const ClipboardType> wanted) override {
        if (x_.is_lost()) {
            x_ = TRY(x11::Connection::open());
            hear_of_copies();
        }
        TRY(note_copy_met());
        Conversation owner(x_, std::bind_front(&SelectionReader::count_copy, this));
        const auto offered = TRY(owner.ask(x_.atom("TARGETS"))).words();

        std::vector<ClipboardEntry> entries;
        for (const ClipboardType& type : wanted) {
            for (const std::string& name : x11::target_names(type)) {
                const xcb_atom_t target = x_.atom(name);
                if (std::ranges::count(offered, target) == 0) continue;
                auto [answer_type, data] = TRY(owner.ask(target));
                if (answer_type == XCB_ATOM_NONE) continue;

                const bool is_text = type.kind != ClipboardKind::Png && type.kind != ClipboardKind::Special;
                entries.push_back({.type = type, .data = is_text ? to_utf8(std::move(data), name) : std::move(data)});
                break;
            }
        }
        return entries;
    }

    bool is_same_copy_as_before() const override { return is_same_copy_; }

    bool is_overtaken() override { return copy_met_ && hear_of_copies_so_far() && copies_ != *copy_met_; }

private:
    /// Every copy is a new owner of the selection, which the server tells of in order with our requests.
    void hear_of_copies() {
        copies_ = 0;
        copy_met_.reset();
        const bool heard = x11::require_xfixes(x_) && x_.check(xcb_xfixes_select_selection_input_checked(
                                                          x_, x_.root(), x_.atom("CLIPBOARD"),
                                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER));
        copy_notice_ = heard ? x_.extension(xcb_xfixes_id)->first_event + XCB_XFIXES_SELECTION_NOTIFY : 0;
    }

    void count_copy(const xcb_generic_event_t& event) {
        if (copy_notice_ != 0 && x11::type_of(event) == copy_notice_) ++copies_;
    }

    /// Once the server has answered, the notices of every copy made before have come.
    Result<> hear_of_copies_so_far() {
        TRY(x_.sync());
        while (const x11::Event event = TRY(x_.wait_for_event(Instant::min()))) count_copy(*event);
        return ok();
    }

    /// A copy made after the server's answer and before the owner is asked counts for the next read, which so reads
    /// it again rather than never.
    Result<> note_copy_met() {
        TRY(hear_of_copies_so_far());
        const std::optional<std::uint64_t> copy = copy_notice_ != 0 ? std::optional(copies_) : std::nullopt;
        is_same_copy_ = copy && copy == copy_met_;
        copy_met_ = copy;
        return ok();
    }

    x11::Connection x_;
    std::uint8_t copy_notice_ = 0;
    std::uint64_t copies_ = 0;
    std::optional<std::uint64_t> copy_met_;
    bool is_same_copy_ = false;
};

}  // namespace

Result<std::unique_ptr<ClipboardReader>> ClipboardReader::open() {
    return std::make_unique<SelectionReader>(TRY(x11::Connection::open()));
}

}  // namespace platform
