#include "platform/linux/bus/accessibility.h"

#include <algorithm>

namespace platform {
namespace {

constexpr Duration MESSAGING_TIMEOUT = 100ms;
/// The bus and its registry may have to be started first.
constexpr Duration START_UP_TIMEOUT = 2s;
constexpr Duration SEARCH_TIMEOUT = 1s;

constexpr char REGISTRY[] = "org.a11y.atspi.Registry";
constexpr char ACCESSIBLE[] = "org.a11y.atspi.Accessible";
constexpr char TEXT[] = "org.a11y.atspi.Text";
constexpr char FOCUS_SIGNALS[] =
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'";

constexpr std::uint64_t STATE_ACTIVE = 1ULL << 1;
constexpr std::uint64_t STATE_EDITABLE = 1ULL << 7;
constexpr std::uint64_t STATE_FOCUSED = 1ULL << 12;
constexpr std::uint64_t STATE_SHOWING = 1ULL << 25;
/// Marks lists and tables whose children may number millions.
constexpr std::uint64_t STATE_MANAGES_DESCENDANTS = 1ULL << 31;

constexpr std::uint32_t ROLE_COMBO_BOX = 11;
constexpr std::uint32_t ROLE_PASSWORD_TEXT = 40;
constexpr std::uint32_t ROLE_TERMINAL = 60;
constexpr std::uint32_t ROLE_TEXT = 61;
constexpr std::uint32_t ROLE_ENTRY = 79;

constexpr std::uint32_t SCREEN_COORDINATES = 0;

Result<std::string> ask_for_address() {
    const auto session = TRY(dbus::Bus::session(START_UP_TIMEOUT));
    const auto reply = TRY(session.call({"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress"));
    const char* address = nullptr;
    TRY(dbus::read(reply, "s", &address));
    return address;
}

}  // namespace

Result<std::unique_ptr<Accessibility>> Accessibility::connect(std::string address) {
    if (address.empty()) address = TRY(ask_for_address());
    auto self = std::make_unique<Accessibility>(TRY(dbus::Bus::at(address, START_UP_TIMEOUT)));
    const dbus::Bus& bus = self->bus_;
    if (const int status = sd_bus_add_match(bus.get(), nullptr, FOCUS_SIGNALS, on_focus_signal, self.get());
        status < 0) {
        return fail(rt::os_error(-status));
    }
    // Applications announce only what somebody has asked for.
    TRY(bus.call({REGISTRY, "/org/a11y/atspi/registry"}, REGISTRY, "RegisterEvent", "s",
                 "object:state-changed:focused"));
    sd_bus_set_method_call_timeout(bus.get(), rt::to_micros(MESSAGING_TIMEOUT));
    self->focused_ = self->search_for_focus();
    return self;
}

std::optional<FocusedElement> Accessibility::focused_element() {
    while (sd_bus_process(bus_.get(), nullptr) > 0) continue;
    if (!focused_) return std::nullopt;

    const auto states = states_of(*focused_);
    if (!states && !states.error().is(std::errc::timed_out)) focused_.reset();
    if (!states || (*states & STATE_FOCUSED) == 0) return std::nullopt;

    FocusedElement element{.role = role_of(*focused_, *states)};
    if (const auto selection = selection_of(*focused_)) element.selection = *selection;
    return element;
}

Result<Rect> Accessibility::bounds_for_range(TextRange range) const {
    if (!focused_) return fail("Nothing has the focus");
    // An insertion point has no extent of its own: it is the left edge of the character after it.
    const auto reply = TRY(
        range.length > 0 ? bus_.call(*focused_, TEXT, "GetRangeExtents", "iiu", range.location,
                                     range.location + range.length, SCREEN_COORDINATES)
                         : bus_.call(*focused_, TEXT, "GetCharacterExtents", "iu", range.location, SCREEN_COORDINATES));
    Rect bounds;
    TRY(dbus::read(reply, "iiii", &bounds.x, &bounds.y, &bounds.width, &bounds.height));
    if (range.length <= 0) bounds.width = 0;
    return bounds;
}

int Accessibility::on_focus_signal(sd_bus_message* signal, void* self, sd_bus_error* /*error*/) {
    const char* state = nullptr;
    std::int32_t gained = 0;
    const char* sender = sd_bus_message_get_sender(signal);
    if (!sender || sd_bus_message_read(signal, "si", &state, &gained) <= 0) return 0;

    const dbus::Object element{sender, sd_bus_message_get_path(signal)};
    auto& focused = static_cast<Accessibility*>(self)->focused_;
    if (gained != 0) {
        focused = element;
    } else if (focused == element) {
        focused.reset();
    }
    return 0;
}

Result<std::uint64_t> Accessibility::states_of(const dbus::Object& element) const {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    const auto reply = TRY(bus_.call(element, ACCESSIBLE, "GetState"));
    if (sd_bus_message_read(reply.get(), "au", 2, &low, &high) <= 0) return fail("Unexpected set of states");
    return std::uint64_t{high} << 32 | low;
}

std::vector<dbus::Object> Accessibility::children_of(const dbus::Object& element) const {
    std::vector<dbus::Object> children;
    const auto reply = bus_.call(element, ACCESSIBLE, "GetChildren");
    if (!reply || sd_bus_message_enter_container(reply->get(), 'a', "(so)") <= 0) return children;
    const char* service = nullptr;
    const char* path = nullptr;
    while (dbus::read(*reply, "(so)", &service, &path)) children.push_back({service, path});
    return children;
}

/// Signals tell only of changes, so whatever had the focus before we came has to be looked for.
std::optional<dbus::Object> Accessibility::search_for_focus() const {
    const Instant deadline = Clock::now() + SEARCH_TIMEOUT;
    std::vector<dbus::Object> unvisited;
    for (const auto& application : children_of({REGISTRY, "/org/a11y/atspi/accessible/root"})) {
        for (const auto& window : children_of(application)) {
            if ((states_of(window).value_or(0) & STATE_ACTIVE) != 0) unvisited.push_back(window);
        }
    }
    while (!unvisited.empty() && Clock::now() < deadline) {
        const dbus::Object element = std::move(unvisited.back());
        unvisited.pop_back();
        const std::uint64_t states = states_of(element).value_or(0);
        if ((states & STATE_FOCUSED) != 0) return element;
        if ((states & STATE_SHOWING) != 0 && (states & STATE_MANAGES_DESCENDANTS) == 0) {
            std::ranges::move(children_of(element), std::back_inserter(unvisited));
        }
    }
    return std::nullopt;
}

FocusRole Accessibility::role_of(const dbus::Object& element, std::uint64_t states) const {
    switch (bus_.ask<std::uint32_t>(element, ACCESSIBLE, "GetRole", "u").value_or(0)) {
        case ROLE_PASSWORD_TEXT: return FocusRole::Password;
        case ROLE_TERMINAL: return FocusRole::Terminal;
        case ROLE_COMBO_BOX:
        case ROLE_TEXT:
        case ROLE_ENTRY: return FocusRole::Text;
        // Word processors and web pages let the user type into paragraphs and sections.
        default: return (states & STATE_EDITABLE) != 0 ? FocusRole::Text : FocusRole::Other;
    }
}

Result<TextRange> Accessibility::selection_of(const dbus::Object& element) const {
    if (TRY(bus_.ask<std::int32_t>(element, TEXT, "GetNSelections", "i")) > 0) {
        std::int32_t start = 0;
        std::int32_t end = 0;
        TRY(dbus::read(TRY(bus_.call(element, TEXT, "GetSelection", "i", 0)), "ii", &start, &end));
        if (start >= 0 && end > start) return TextRange{.location = start, .length = end - start};
    }
    const int caret = TRY(bus_.property(element, TEXT, "CaretOffset", "i"));
    if (caret < 0) return fail("The element has no caret");
    return TextRange{.location = caret};
}

}  // namespace platform
