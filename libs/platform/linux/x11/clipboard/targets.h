// The names under which X applications exchange each clipboard format, and the atoms that they take.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/x11/connection.h"

namespace platform::x11 {

/// The one text target that is Latin-1 and not UTF-8.
inline constexpr std::string_view LATIN1_TARGET = "STRING";

/// The best first.
std::vector<std::string> target_names(const ClipboardType& type);

/// The atoms of the names that peers give their formats. X keeps every name that a client makes an atom of until the
/// server ends, so a peer that names thousands would swell the server for the life of the display. A name is an atom
/// where the server has it already, as it has the name of every format that an application of the display has
/// offered or pasted, and otherwise only while the process has made fewer than `most` such atoms, so that a format
/// that no application has met yet still arrives.
class NewNames {
public:
    /// Some 350 bytes of the server's memory each at the longest, and far more than the names of all the formats
    /// that honest peers offer.
    static constexpr std::size_t MOST_FOR_THE_PROCESS = 1024;

    explicit NewNames(std::size_t most) : most_(most) {}

    /// For every writer of the process: one may follow another on the same display.
    static NewNames& of_process();

    /// `XCB_ATOM_NONE` for a name that the server lacks once the process has made its share.
    xcb_atom_t atom(const Connection& x, std::string_view name);

private:
    const std::size_t most_;
    /// Counts the names refused too.
    std::atomic<std::size_t> asked_{0};
};

}  // namespace platform::x11
