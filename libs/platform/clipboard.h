// The desktop's clipboard: one copy, offered in several formats.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rt/prelude.h"

namespace platform {

/// Text, HTML, RTF and SVG are UTF-8.
enum class ClipboardKind : std::uint8_t { Text, Html, Rtf, Png, Svg, Special };

struct ClipboardType {
    ClipboardKind kind = ClipboardKind::Text;
    /// The name that applications know a `Special` format by.
    std::string special_name{};

    bool operator==(const ClipboardType&) const = default;
};

struct ClipboardEntry {
    ClipboardType type{};
    Bytes data{};
};

/// False for names that mean something to the clipboard's own machinery.
bool is_usable_special_name(std::string_view name);

/// One thread at a time may use a reader.
class ClipboardReader {
public:
    static Result<std::unique_ptr<ClipboardReader>> open();
    virtual ~ClipboardReader() = default;

    /// Those of the wanted formats that the clipboard holds, in the order asked for.
    /// Fails with `std::errc::timed_out` after a few seconds when the application that copied doesn't answer, and
    /// with `std::errc::value_too_large` for a format longer than any peer takes.
    virtual Result<std::vector<ClipboardEntry>> read(std::span<const ClipboardType> wanted) = 0;

    /// Whether the last read met the same copy as the read before it, which a late change notice can make happen.
    /// False where that can't be told.
    virtual bool is_same_copy_as_before() const = 0;

    /// Whether somebody, this program too, has copied since the last read began, so that what it gave is no longer
    /// the newest copy. Asks the desktop: call it when what was read is about to be used. False where that can't be
    /// told.
    virtual bool is_overtaken() = 0;
};

/// What it wrote stays available for as long as it lives, or until somebody copies something else.
class ClipboardWriter {
public:
    static Result<std::unique_ptr<ClipboardWriter>> open();
    virtual ~ClipboardWriter() = default;

    /// Replaces the clipboard's contents. Of two entries of one type the later counts. A `Special` format under a
    /// name that the desktop has never met is left out once the process has given it a thousand such names, as the
    /// desktop may keep each for as long as it runs.
    virtual Result<void> write(std::vector<ClipboardEntry> entries) = 0;
};

/// Reports every copy made while it lives, this program's own too, on a thread of its own.
class ClipboardWatcher {
public:
    static Result<std::unique_ptr<ClipboardWatcher>> start(std::function<void()> on_change);
    /// Waits for a running `on_change`.
    virtual ~ClipboardWatcher() = default;

    /// False once the desktop has gone away.
    virtual bool is_running() const = 0;
};

}  // namespace platform
