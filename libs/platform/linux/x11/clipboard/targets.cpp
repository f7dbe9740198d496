#include "platform/linux/x11/clipboard/targets.h"

#include <algorithm>

namespace platform {

bool is_usable_special_name(std::string_view name) {
    constexpr std::size_t LONGEST_NAME = 255;
    constexpr std::string_view PROTOCOL_TARGETS[] = {
        "TARGETS", "MULTIPLE", "TIMESTAMP", "INCR", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "SAVE_TARGETS",
    };
    // The server ends a name at its first NUL, which would smuggle one of them past the comparison.
    return !name.empty() && name.size() <= LONGEST_NAME && !name.contains('\0') &&
           std::ranges::count(PROTOCOL_TARGETS, name) == 0;
}

std::vector<std::string> x11::target_names(const ClipboardType& type) {
    switch (type.kind) {
        case ClipboardKind::Text:
            return {"UTF8_STRING", "text/plain;charset=utf-8", std::string(LATIN1_TARGET), "text/plain"};
        case ClipboardKind::Html: return {"text/html"};
        case ClipboardKind::Rtf: return {"text/rtf", "application/rtf"};
        case ClipboardKind::Png: return {"image/png"};
        case ClipboardKind::Svg: return {"image/svg+xml"};
        case ClipboardKind::Special: break;
    }
    if (!is_usable_special_name(type.special_name)) return {};
    return {type.special_name};
}

}  // namespace platform

namespace platform::x11 {

NewNames& NewNames::of_process() {
    static auto& names = *new NewNames(MOST_FOR_THE_PROCESS);
    return names;
}

xcb_atom_t NewNames::atom(const Connection& x, std::string_view name) {
    if (const xcb_atom_t known = x.existing_atom(name)) return known;
    const std::size_t made = asked_.fetch_add(1);
    if (made >= most_) return XCB_ATOM_NONE;
    if (made + 1 == most_) {
        LOG_WARN(
            "Peers named {} formats that the X server didn't know, as many as it is told of: a format under a "
            "name that no application of the display knows is no longer offered",
            most_);
    }
    return x.atom(name);
}

}  // namespace platform::x11
