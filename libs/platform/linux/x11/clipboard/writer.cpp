// Owning the CLIPBOARD selection. X stores nothing: a thread of ours hands the data to each application that pastes.

#include <algorithm>
#include <future>
#include <map>

#include "platform/linux/x11/clipboard/targets.h"
#include "platform/linux/x11/desktop.h"
#include "platform/linux/x11/event_thread.h"
#include "rt/guarded.h"
#include "rt/text.h"

namespace platform {
namespace {

/// Fits the smallest request that a server must accept. Anything larger travels in pieces.
constexpr std::size_t PIECE_SIZE = 192 << 10;
constexpr Duration TRANSFER_TIMEOUT = 30s;
constexpr Duration CLAIM_TIMEOUT = 10s;

/// A transfer keeps its data even when the clipboard changes meanwhile.
using SharedBytes = std::shared_ptr<const Bytes>;
using Offers = std::map<xcb_atom_t, SharedBytes>;

SharedBytes to_latin1(ByteView utf8) {
    Bytes latin1;
    for (const char32_t character : rt::decode_utf8(utf8))
        latin1 += character <= 0xFF ? static_cast<char>(character) : '?';
    return std::make_shared<const Bytes>(std::move(latin1));
}

/// Where an application wants its data.
struct Mailbox {
    xcb_window_t window = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;

    auto operator<=>(const Mailbox&) const = default;
};

class SelectionOwner final : public ClipboardWriter {
public:
    explicit SelectionOwner(x11::Connection x) : x_(std::move(x)) {}

    Result<> write(std::vector<ClipboardEntry> entries) override {
        Claim claim;
        for (ClipboardEntry& entry : entries) {
            const auto data = std::make_shared<const Bytes>(std::move(entry.data));
            for (const std::string& name : x11::target_names(entry.type)) {
                if (const xcb_atom_t target = target_of(entry.type, name)) claim.offers[target] = data;
            }
        }
        auto owned = claim.owned.get_future();
        next_claim_.replace(std::move(claim));

        // A claim needs the server's time, which only events tell: so cause one.
        const auto touched = x_.check(xcb_change_property_checked(x_, XCB_PROP_MODE_APPEND, window_, timestamp_,
                                                                  XCB_ATOM_INTEGER, 32, 0, nullptr));
        thread_.wake();
        TRY(touched);
        if (owned.wait_for(CLAIM_TIMEOUT) != std::future_status::ready || !owned.get())
            return fail("the X server refused the selection");
        return ok();
    }

private:
    struct Claim {
        Offers offers{};
        std::promise<bool> owned{};
    };

    struct Transfer {
        xcb_atom_t type = XCB_ATOM_NONE;
        SharedBytes data{};
        std::size_t sent = 0;
        Instant give_up_at{};
    };

    /// The name of a `Special` format is a peer's choice, which may be new in every copy; those of the other kinds
    /// are a few, and the same in every copy.
    xcb_atom_t target_of(const ClipboardType& type, std::string_view name) const {
        return type.kind == ClipboardKind::Special ? x11::NewNames::of_process().atom(x_, name) : x_.atom(name);
    }

    void on_event(const xcb_generic_event_t& event) {
        switch (x11::type_of(event)) {
            case XCB_SELECTION_REQUEST: answer(x11::event_as<xcb_selection_request_event_t>(event)); break;
            case XCB_SELECTION_CLEAR:
                if (!is_owner()) offers_.clear();
                break;
            case XCB_PROPERTY_NOTIFY: {
                const auto& change = x11::event_as<xcb_property_notify_event_t>(event);
                if (change.window == window_) claim_selection(change.time);
                if (change.state == XCB_PROPERTY_DELETE) send_next_piece({change.window, change.atom});
                break;
            }
            default: break;
        }
    }

    Instant drop_abandoned_transfers(Instant now) {
        std::erase_if(transfers_, [&](const auto& transfer) { return now >= transfer.second.give_up_at; });
        return transfers_.empty() ? Instant::max() : now + TRANSFER_TIMEOUT;
    }

    bool is_owner() const {
        const auto owner = x_.reply(xcb_get_selection_owner_reply, xcb_get_selection_owner(x_, selection_));
        return owner && (*owner)->owner == window_;
    }

    void claim_selection(xcb_timestamp_t time) {
        auto claim = next_claim_.replace(std::nullopt);
        if (!claim) return;
        offers_ = std::move(claim->offers);
        owned_since_ = time;
        xcb_set_selection_owner(x_, window_, selection_, time);
        claim->owned.set_value(is_owner());
    }

    void answer(const xcb_selection_request_event_t& request) {
        // The oldest clients name no property.
        const Mailbox mailbox{request.requestor, request.property != XCB_ATOM_NONE ? request.property : request.target};
        const bool delivered =
            request.target == multiple_ ? deliver_several(mailbox) : deliver(mailbox, request.target);

        const xcb_selection_notify_event_t notice{
            .response_type = XCB_SELECTION_NOTIFY,
            .time = request.time,
            .requestor = request.requestor,
            .selection = request.selection,
            .target = request.target,
            .property = delivered ? mailbox.property : XCB_ATOM_NONE,
        };
        // Every event is 32 bytes on the wire, whatever the size of its structure.
        std::array<char, 32> wire{};
        std::memcpy(wire.data(), &notice, sizeof notice);
        xcb_send_event(x_, false, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire.data());
    }

    bool deliver(Mailbox mailbox, xcb_atom_t target) {
        if (target == targets_) {
            std::vector<xcb_atom_t> targets{targets_, multiple_, timestamp_};
            for (const auto& [offered, data] : offers_) targets.push_back(offered);
            put_words(mailbox, XCB_ATOM_ATOM, targets);
        } else if (target == timestamp_) {
            put_words(mailbox, XCB_ATOM_INTEGER, {owned_since_});
        } else if (const auto offer = offers_.find(target); offer != offers_.end()) {
            send_data(mailbox, target, target == XCB_ATOM_STRING ? to_latin1(*offer->second) : offer->second);
        } else {
            return false;
        }
        return true;
    }

    /// The mailbox lists pairs of a target and a property; a pair that can't be served loses its property.
    bool deliver_several(Mailbox mailbox) {
        const auto list = x11::read_property(x_, mailbox.window, mailbox.property);
        if (!list || list->type == XCB_ATOM_NONE) return false;
        auto pairs = list->words();
        for (std::size_t at = 0; at + 1 < pairs.size(); at += 2) {
            if (!deliver({mailbox.window, pairs[at + 1]}, pairs[at])) pairs[at + 1] = XCB_ATOM_NONE;
        }
        put_words(mailbox, list->type, pairs);
        return true;
    }

    void send_data(Mailbox mailbox, xcb_atom_t type, SharedBytes data) {
        if (data->size() <= PIECE_SIZE) return put_bytes(mailbox, type, *data);

        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x_, mailbox.window, XCB_CW_EVENT_MASK, &events);
        put_words(mailbox, incremental_, {static_cast<std::uint32_t>(data->size())});
        transfers_[mailbox] = {.type = type, .data = std::move(data), .give_up_at = Clock::now() + TRANSFER_TIMEOUT};
    }

    /// The application asks for each piece by deleting the one before, and an empty piece is the last.
    void send_next_piece(Mailbox mailbox) {
        const auto found = transfers_.find(mailbox);
        if (found == transfers_.end()) return;
        Transfer& transfer = found->second;
        const ByteView piece = ByteView(*transfer.data).substr(transfer.sent, PIECE_SIZE);
        put_bytes(mailbox, transfer.type, piece);
        transfer.sent += piece.size();
        transfer.give_up_at = Clock::now() + TRANSFER_TIMEOUT;
        if (piece.empty()) transfers_.erase(found);
    }

    void put_bytes(Mailbox to, xcb_atom_t type, ByteView bytes) const {
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, to.window, to.property, type, 8, bytes.size(), bytes.data());
    }

    void put_words(Mailbox to, xcb_atom_t type, const std::vector<std::uint32_t>& words) const {
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, to.window, to.property, type, 32, words.size(), words.data());
    }

    const x11::Connection x_;
    const xcb_window_t window_ = x11::create_hidden_window(x_);
    const xcb_atom_t selection_ = x_.atom("CLIPBOARD");
    const xcb_atom_t targets_ = x_.atom("TARGETS");
    const xcb_atom_t multiple_ = x_.atom("MULTIPLE");
    const xcb_atom_t timestamp_ = x_.atom("TIMESTAMP");
    const xcb_atom_t incremental_ = x_.atom("INCR");

    rt::Guarded<std::optional<Claim>> next_claim_;

    // These belong to the thread.
    Offers offers_;
    xcb_timestamp_t owned_since_ = 0;
    std::map<Mailbox, Transfer> transfers_;

    x11::EventThread thread_{"clipboard-owner", x_, std::bind_front(&SelectionOwner::on_event, this),
                             std::bind_front(&SelectionOwner::drop_abandoned_transfers, this)};
};

}  // namespace

Result<std::unique_ptr<ClipboardWriter>> ClipboardWriter::open() {
    return std::make_unique<SelectionOwner>(TRY(x11::Connection::open()));
}

}  // namespace platform
