// What the TOML parser would make of a text, seen before it is given the text: how deep it nests, and where its
// strings and comments lie. The parser recurses once for each level, and it is undefined what it makes of a character
// that is not ASCII outside strings and comments, so a text reaches it only once this has found neither.
#pragma once

#include "vadro_common/config/format/document.h"

namespace vadro_common::config {

/// The parser skips one at the start of a text.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

/// Each part of a table header counts for two levels: it may name an array of tables, whose last table it opens.
inline constexpr int HEADER_PART_LEVELS = 2;

/// Far more than any record holds. The parser and the tree made of its result spend some hundred bytes on each, so a
/// text of dotted keys would cost hundreds of times its size without a bound.
inline constexpr std::size_t MOST_CONTAINERS = 100'000;

struct TomlFault {
    /// Of the character, in bytes from the start.
    std::size_t offset = 0;
    /// How much of the text, from its start, the parser may be given to see whether it finds a fault of its own
    /// before this one: the whole statements before it, or for a string that is not closed, all up to the end of the
    /// line that it begins on.
    std::size_t parsable = 0;
    TomlError error;
};

/// Why the parser must not be given `text`: nesting deeper than `DEEPEST_NESTING`, more tables and arrays than
/// `MOST_CONTAINERS`, or a character that is not ASCII where TOML allows none. A string that is not closed, too, which
/// the parser finds only where its line or the text ends. Nothing when it may.
std::optional<TomlFault> toml_fault(std::string_view text);

/// A line that is an array of more than one element, with or without a comma after it, as `[1, 2],` is, and so no table
/// header, whose names no comma parts: a comma outside quotes before the bracket that closes its first, whether or not
/// its elements read.
bool reads_as_elements(std::string_view line);

/// One statement of a text: a table header, or an entry with its value.
struct TomlStatement {
    /// From its first character that is not blank to the end of its last line, the line end included; or, of an entry
    /// that a header follows on its line, to where the header begins.
    std::string_view text;
    /// Or a line that is no entry and ends with a bracket, which reads as a header that lost its first: what follows
    /// it belongs to no table that reads, and never to the one before.
    bool is_header = false;
    /// Its strings and brackets close, and the parser may be given it. It may still be invalid.
    bool readable = false;
    /// It may be a line of an array that a statement before it broke off in: it lies within that statement, or the
    /// array was left open, and no header was read since, nor did a bracket alone close it.
    bool in_open_array = false;
};

/// Cuts a text into its statements as the parser would where it is valid, and where it is not, as a reader who skips
/// what is broken: what a string holds is never taken for a statement, and a broken statement whose end can be seen is
/// skipped whole. One that breaks off mid-way, or is never closed, has no end to go by: the lines after its first,
/// outside its strings, are read on their own. It breaks off where no valid statement could go on, as where a line
/// within an array is an entry, written with or without blanks. A statement that alone builds more tables and arrays
/// than `MOST_CONTAINERS` is broken too, and none is read from the one with which those that can be read pass it in
/// all.
class TomlStatements {
public:
    explicit TomlStatements(std::string_view text);

    /// The next one, taken to lie in a table `table_levels` down; nothing at the end of the text.
    std::optional<TomlStatement> next(int table_levels);

    /// The last one, which begins with a bracket and lies in an open array, is taken for a line of its elements and
    /// not for a header.
    void take_as_elements() { header_after_open_array_ = header_before_last_; }

    /// The steps that cutting out the statements has taken so far: some characters are taken in by more than one
    /// statement, but no text costs more than a few steps for each of its characters.
    std::size_t steps() const { return steps_; }

    /// Where a string of several lines begins that no quotes close: none that begins after it closes either.
    struct Unclosed {
        std::size_t basic = std::string_view::npos;
        std::size_t literal = std::string_view::npos;
    };

    /// Whether a line ends with a bracket, after the place on it from which it was looked at: the statements on a
    /// line, and the lines of a statement that are read again on their own, are not each to look at it anew.
    struct BracketLine {
        std::size_t from = 0;
        std::size_t end = 0;
        bool ends_with_bracket = false;
        /// Where that bracket lies.
        std::size_t bracket = 0;
    };

private:
    std::string_view text_;
    std::size_t at_ = 0;
    Unclosed unclosed_;
    BracketLine bracket_line_;
    /// A statement broke off, or ended, within an array that nothing closed; and a header was read after it.
    bool array_left_open_ = false;
    bool header_after_open_array_ = false;
    /// Before the last statement was read.
    bool header_before_last_ = false;
    /// Where the last statement that broke off ends.
    std::size_t broken_end_ = 0;
    /// By the statements that can be read so far.
    std::size_t built_ = 0;
    std::size_t steps_ = 0;
};

}  // namespace vadro_common::config
