#include "vadro_common/config/format/toml_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vadro_common::config {
namespace {

const std::string TOO_DEEP = fmt::format("nested deeper than {} levels", DEEPEST_NESTING);
const std::string TOO_MANY = fmt::format("more than {} tables and arrays", MOST_CONTAINERS);
constexpr std::string_view NOT_ASCII = "a character that is not ASCII outside a string or comment";
constexpr std::string_view UNCLOSED = "a string that is not closed";
// The parser's check for blanks after a backslash is undefined for some of them.
constexpr std::string_view NOT_ASCII_AFTER_BACKSLASH = "a character that is not ASCII after a backslash";

enum class Mode {
    Line,          ///< between statements
    Key,           ///< in a key, up to its '='
    Header,        ///< between the brackets of a table header
    Value,         ///< in a value or after it, up to the end of its statement
    Comment,       ///< up to the end of the line
    Basic,         ///< "…"
    Literal,       ///< '…'
    MultiBasic,    ///< """…"""
    MultiLiteral,  ///< '''…'''
};

bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

/// Of a key that is not quoted.
bool is_bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

/// A number, a date or a time begins with a digit, or a sign, and holds few other characters; the other values that
/// are words are few.
bool may_be_value(std::string_view word) {
    if (word == "true" || word == "false") return true;
    if (word.starts_with('+') || word.starts_with('-')) word.remove_prefix(1);
    if (word == "inf" || word == "nan") return true;
    if (word.empty() || word.front() < '0' || word.front() > '9') return false;
    const std::string_view holds = word.starts_with("0x") ? "0123456789abcdefABCDEF_x" : "0123456789_.+-:eEtTzZob ";
    return word.find_first_not_of(holds) == std::string_view::npos;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

/// A local date, which a time may follow after a blank in place of the 'T': the two are one value.
bool is_date(std::string_view word) {
    return word.size() == 10 && word[4] == '-' && word[7] == '-' && std::ranges::all_of(word.substr(0, 4), is_digit) &&
           std::ranges::all_of(word.substr(5, 2), is_digit) && std::ranges::all_of(word.substr(8, 2), is_digit);
}

/// Where the names of a table end that `line` gives from `at` on, parted by dots, with the blanks after them; none
/// where they do not read.
std::size_t names_end(std::string_view line, std::size_t at) {
    const auto skip_blanks = [&] {
        while (at < line.size() && is_blank(line[at])) ++at;
    };
    for (bool key = true; key;) {
        skip_blanks();
        if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
            const char quote = line[at];
            for (++at; at < line.size() && line[at] != quote; ++at) {
                if (quote == '"' && line[at] == '\\') ++at;
            }
            if (at >= line.size()) return std::string_view::npos;
            ++at;
        } else {
            const std::size_t word = at;
            while (at < line.size() && is_bare(line[at])) ++at;
            if (at == word) return std::string_view::npos;
        }
        skip_blanks();
        key = at < line.size() && line[at] == '.';
        if (key) ++at;
    }
    return at;
}

/// Follows a text as the parser reads it where the text is valid. Where it is not, the parser stops, so what this
/// makes of the rest does not matter; where this sees that the parser must stop, it stops too.
///
/// Cutting a text into statements, it goes on instead: past a fault, as past any other character, and past the point
/// where the parser would stop, following only strings and comments to the end of the line. And it takes the parser to
/// stop at each character that no valid statement holds where it lies, however the parser itself would read on: a
/// quote or an '=' within a word, a bracket that closes nothing, more than a comment after a header or after a whole
/// array or table, an element of an array after another with no comma between, a character of no key within a key. So a
/// line after an array that nothing closes is one of its elements only while it can be, and an entry, however compact,
/// is never taken for one. Nor is a header: a line that ends with a bracket after a word that no value spells, as
/// `[decoy]` or `socks]`, closes no array opened before it, and what follows an entry's whole value on its line, when
/// it is or ends as a header, is one that lost the line end before it.
class Scanner {
public:
    Scanner(std::string_view text, int table_levels, std::size_t most_containers = MOST_CONTAINERS)
        : text_(text), table_levels_(table_levels), most_containers_(most_containers) {
        if (text_.starts_with(BYTE_ORDER_MARK)) at_ = BYTE_ORDER_MARK.size();
    }

    /// To cut out the statement that begins at `from`, in a table `table_levels` down.
    Scanner(std::string_view text, std::size_t from, int table_levels, TomlStatements::Unclosed& unclosed,
            TomlStatements::BracketLine& bracket_line)
        : text_(text),
          at_(from),
          start_(from),
          table_levels_(table_levels),
          most_containers_(MOST_CONTAINERS),
          cutting_(&unclosed),
          bracket_line_(&bracket_line) {}

    bool at_end() const { return at_ >= text_.size(); }
    std::size_t line() const { return where_.line; }
    /// The last statement has ended, or none has begun.
    bool between_statements() const { return mode_ == Mode::Line; }
    /// Within an array, an inline table or a string of several lines.
    bool is_open() const { return !open_.empty() || mode_ == Mode::MultiBasic || mode_ == Mode::MultiLiteral; }
    /// Where the scan ended, the parser finds the text invalid at the latest.
    bool is_invalid() const { return invalid_; }
    const std::optional<TomlFault>& fault() const { return fault_; }
    /// Where the statement being read began, or the line after the last one.
    std::size_t statement() const { return statement_; }
    /// The tables and arrays that the text builds so far.
    std::size_t built() const { return built_; }
    /// Where it stopped following the text, once it is invalid.
    std::size_t invalid_at() const { return invalid_at_; }
    /// It stopped where the text builds more tables and arrays than it may.
    bool has_too_many() const { return too_many_; }
    /// The first string that its line or the text ends in, which the parser refuses there.
    std::optional<TomlFault> unclosed() const {
        if (unclosed_) return unclosed_;
        if (at_end() && !fault_ && !invalid_ && is_in_string()) return unclosed_at(string_);
        return std::nullopt;
    }

    /// Where the statement ends, where the next one begins, whether the parser may be given it, the tables and arrays
    /// that it builds then, and the steps that it took to find out.
    struct Cut {
        std::size_t end;
        std::size_t next;
        bool readable;
        std::size_t built;
        std::size_t steps;
        /// It is a line that is no entry and ends with a bracket: a header that lost its first.
        bool lost_bracket = false;
        /// Of those, one that names nothing before its bracket, which may be all that is left of a header, or a
        /// bracket that closes an array which an earlier statement left open.
        bool bare = false;
        /// It broke off, or ended, within an array.
        bool left_open = false;
    };

    Cut cut() {
        // The first line after the statement's first that lies outside its strings.
        std::size_t resume = std::string_view::npos;
        while (!at_end()) {
            const std::size_t before = line();
            ++steps_;
            step();
            if (header_follows_) {
                // Without the blanks before the header, among which a carriage return that lost its line feed, which
                // the parser takes for no blank.
                std::size_t end = at_;
                while (end > start_ && is_blank(text_[end - 1])) --end;
                return {.end = end,
                        .next = at_,
                        .readable = !faulty_ && !invalid_,
                        .built = built_,
                        .steps = steps_,
                        .lost_bracket = lost_bracket_,
                        .bare = bare_};
            }
            if (line() == before) continue;
            if (between_statements()) {
                if (is_invalid())
                    return {.end = at_,
                            .next = std::min(resume, at_),
                            .readable = false,
                            .built = built_,
                            .steps = steps_,
                            .lost_bracket = lost_bracket_,
                            .bare = bare_,
                            .left_open = left_open_};
                return {.end = at_, .next = at_, .readable = !faulty_, .built = built_, .steps = steps_};
            }
            if (resume == std::string_view::npos && !in_multi_line_string()) resume = at_;
        }
        if (in_multi_line_string()) {
            std::size_t& unclosed = mode_ == Mode::MultiBasic ? cutting_->basic : cutting_->literal;
            unclosed = std::min(unclosed, string_began_);
        } else if (!is_open() && !is_invalid()) {
            return {.end = at_, .next = at_, .readable = !faulty_, .built = built_, .steps = steps_};
        }
        if (resume == std::string_view::npos && in_multi_line_string()) {
            // Each line after its first begins within one of its strings, up to one that is never closed, which was
            // likely not meant to hold the rest: the lines after the one that it begins on are read on their own.
            // Were the lines after its first read instead, a text of lines that each close a string and open another
            // would be followed to its end once for each line.
            const std::size_t line_end = text_.find('\n', string_began_);
            resume = line_end == std::string_view::npos ? at_ : line_end + 1;
        }
        left_open_ = left_open_ || std::ranges::any_of(open_, [](const Open& open) { return open.bracket == '['; });
        return {.end = at_,
                .next = resume,
                .readable = false,
                .built = built_,
                .steps = steps_,
                .lost_bracket = lost_bracket_,
                .bare = bare_,
                .left_open = left_open_};
    }

    /// Takes in the next character, or the next few that belong together. False at a fault.
    bool step() {
        const char c = text_[at_];
        if (c == '\n') {
            const bool in_string = mode_ == Mode::MultiBasic || mode_ == Mode::MultiLiteral;
            if (!in_string && !open_.empty() && open_.back().bracket == '{') return give_up();
            if (in_word_ && mode_ == Mode::Value) value_ended();
            in_word_ = false;
            ended_ = false;
            end_line();
            advance(1);
            if (mode_ == Mode::Line) statement_ = at_;
            return true;
        }
        switch (mode_) {
            case Mode::Comment: return advance(1);
            case Mode::Basic: return take_basic(c);
            case Mode::Literal: return take_literal(c);
            case Mode::MultiBasic: return take_multi_basic(c);
            case Mode::MultiLiteral: return take_multi_literal(c);
            default: break;
        }
        if (!is_ascii(c) && !fail(NOT_ASCII)) return false;
        switch (mode_) {
            case Mode::Line: return take_line(c);
            case Mode::Key: return take_key(c);
            case Mode::Header: return take_header(c);
            default: return take_value(c);
        }
    }

private:
    /// An array or an inline table, and the level that it lies at.
    struct Open {
        char bracket;
        int level;
    };

    bool take_line(char c) {
        if (is_blank(c)) return advance(1);
        if (c == '#') return enter(Mode::Comment, 1);
        if (c == '[') {
            level_ = 0;
            return deepen(HEADER_PART_LEVELS) && build() && enter(Mode::Header, ahead("[[") ? 2 : 1);
        }
        // A bracket or a quote that came in before a header: it is lost alone, as a bracket alone on its line is, and
        // the header still names the table of what follows it.
        if (cutting_ && (c == ']' || c == '"' || c == '\'') && at_ + 1 < text_.size() && text_[at_ + 1] == '[' &&
            line_is_header(at_ + 1)) {
            lost_bracket_ = bare_ = c == ']';
            invalid_ = header_follows_ = true;
            return advance(1);
        }
        mode_ = Mode::Key;
        level_ = table_levels_;
        return deepen(1) && take_key(c);
    }

    bool take_key(char c) {
        switch (c) {
            case '"':
            case '\'': return take_string(c);
            case '.': return deepen(1) && build() && advance(1);
            case '=': return enter(Mode::Value, 1);
            case '}': return close('{');
            default:
                if (!cutting_ || is_blank(c) || is_bare(c)) return advance(1);
                // What a header that lost its first bracket would be, unless more than a comment follows: names as a
                // header gives them, or none.
                bare_ = c == ']' && open_.empty() && at_ == start_;
                lost_bracket_ = bare_ || (c == ']' && open_.empty() &&
                                          names_end(text_.substr(start_, at_ - start_), 0) == at_ - start_);
                steps_ += at_ - start_;
                return give_up();
        }
    }

    bool take_header(char c) {
        switch (c) {
            case '"':
            case '\'': return take_string(c);
            case '.': return deepen(HEADER_PART_LEVELS) && build() && advance(1);
            case ']':
                table_levels_ = level_;
                ended_ = true;
                return enter(Mode::Value, ahead("]]") ? 2 : 1);
            default: return advance(1);
        }
    }

    bool take_value(char c) {
        if (invalid_) return take_adrift(c);
        // The parser reads a number, a date or a word to the next of these, whatever lies between. Cutting, a quote,
        // an '=' or, outside an array, a '[' ends one too, as none that is valid holds them: after an array that
        // nothing closes, they are those of an entry on a line of its own, and after a whole value, the '[' is that of
        // a header. Within an array, a '[' glued to a word is no more than a broken element.
        const bool ends_word = is_blank(c) || c == ',' || c == ']' || c == '}' || c == '#' ||
                               (cutting_ && (c == '=' || c == '"' || c == '\'' || (c == '[' && open_.empty())));
        if (in_word_ && !ends_word) return advance(1);
        if (in_word_ && cutting_ && c == ' ' && at_ + 1 < text_.size() && is_digit(text_[at_ + 1]) &&
            is_date(text_.substr(word_, at_ - word_)))
            return advance(1);
        if (in_word_ && cutting_ && !may_be_value(text_.substr(word_, at_ - word_)) && line_ends_with_bracket())
            return give_up();
        if (in_word_) value_ended();
        in_word_ = false;
        // No valid entry goes on after its whole value but with a comment: there, a header that lost the line end
        // before it begins, and perhaps its first bracket too. Not a word that a value spells, nor one that ends a
        // value glued to the bracket that closes it, which are what is left of an array that took in a bracket too
        // many: the entry is broken.
        if (valued_ && cutting_ && !is_blank(c) && c != '#' && c != ',' && c != ']' && c != '}' &&
            (c == '[' ? line_is_header() : line_ends_with_bracket())) {
            if (c != '[' && value_to_bracket(text_[at_ - 1] == ']')) return give_up();
            header_follows_ = true;
            return true;
        }
        // After a header or a whole array or table, the parser takes nothing but a comment before the line ends. After
        // an element of an array, a line that reads as a header is one, whose array lost its closing bracket; any
        // other element there lost only the comma before it, and the array is read on.
        if (ended_ && cutting_ && !is_blank(c) && c != '#') return give_up();
        if (after_element_ && cutting_ && c == '[' && begins_line() && line_is_header()) return give_up();
        switch (c) {
            case '"':
            case '\'': return take_string(c);
            case '[':
                open_.push_back({'[', level_});
                after_element_ = false;
                return deepen(1) && build() && advance(1);
            case '{': open_.push_back({'{', level_}); return deepen(1) && build() && enter(Mode::Key, 1);
            case ',':
                after_element_ = false;
                // Outside an array or a table, what follows a comma is the rest of an array that lost its first
                // bracket, and no header.
                if (open_.empty() && cutting_) return give_up();
                if (open_.empty() || open_.back().bracket != '{') return advance(1);
                level_ = open_.back().level;
                return deepen(1) && enter(Mode::Key, 1);
            case ']': return close('[');
            case '}': return close('{');
            case '#': return enter(Mode::Comment, 1);
            case '=': return give_up();
            default:
                in_word_ = !ends_word;
                word_ = at_;
                return advance(1);
        }
    }

    /// The line ends with a bracket, before a comment if one follows, as what lies after the first place on it that
    /// asks says. Cutting alone.
    bool line_ends_with_bracket() {
        TomlStatements::BracketLine& line = *bracket_line_;
        if (at_ < line.from || at_ >= line.end) {
            line.from = at_;
            line.end = std::min(text_.find('\n', at_), text_.size());
            std::string_view rest = text_.substr(at_, line.end - at_);
            steps_ += rest.size();
            rest = rest.substr(0, rest.find('#'));
            while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
            line.ends_with_bracket = rest.ends_with(']');
            line.bracket = at_ + rest.size() - (line.ends_with_bracket ? 1 : 0);
        }
        return line.ends_with_bracket;
    }

    /// From here to the bracket that ends the line, a word that a value spells, as `may_be_value` tells, or the end
    /// of one, with blanks after it. Asked only once `line_ends_with_bracket` holds, and looked at only up to the first
    /// character that no such word holds, so that the entries of a long line do not each look at all of it.
    bool value_to_bracket(bool or_end) {
        std::size_t at = at_;
        const std::size_t end = bracket_line_->bracket;
        const auto rest_is = [&](std::string_view holds) {
            for (; at < end && (holds.contains(text_[at]) || is_blank(text_[at])); ++at) ++steps_;
            return at == end;
        };
        // Of a number, a date or a time: what its first character leaves.
        if (or_end && rest_is("0123456789_.+-:eEtTzZ")) return true;
        at = at_;
        if (at < end && (text_[at] == '+' || text_[at] == '-')) ++at;
        for (const std::string_view word : {"true", "false", "inf", "nan"}) {
            if (text_.substr(at, end - at).starts_with(word)) {
                at += word.size();
                return rest_is("");
            }
        }
        if (at == end || !is_digit(text_[at])) return false;
        return rest_is(text_.substr(at).starts_with("0x") ? "0123456789abcdefABCDEF_x" : "0123456789_.+-:eEtTzZob ");
    }

    /// Nothing but blanks lies before it on its line: only those are looked at.
    bool begins_line() const {
        std::size_t at = at_;
        while (at > 0 && is_blank(text_[at - 1])) --at;
        return at == 0 || text_[at - 1] == '\n';
    }

    /// From the bracket here, or at `from`, to the end of the line, a table header and no more than a comment, as
    /// `[2]` or `["quoted".x]` is: an array's element would be too, but in an array that lost no more than a comma,
    /// elements of one line are given with commas between. Looked at once for each line that asks, which one element
    /// begins, or a character before a header.
    bool line_is_header() { return line_is_header(at_); }

    bool line_is_header(std::size_t from) {
        const std::size_t line_end = std::min(text_.find('\n', from), text_.size());
        const std::string_view line = text_.substr(from, line_end - from);
        steps_ += line.size();
        const std::size_t brackets = line.starts_with("[[") ? 2 : 1;
        std::size_t at = names_end(line, brackets);
        if (at == std::string_view::npos) return false;
        if (line.substr(at, brackets) != std::string_view("]]").substr(0, brackets)) return false;
        at += brackets;
        while (at < line.size() && is_blank(line[at])) ++at;
        return at == line.size() || line[at] == '#';
    }

    /// Past the point where the parser stops, only strings and comments are followed.
    bool take_adrift(char c) {
        if (!is_blank(c) && c != ']' && c != '#') lost_bracket_ = false;
        if (c == '"' || c == '\'') return take_string(c);
        if (c == '#') return enter(Mode::Comment, 1);
        return advance(1);
    }

    /// Of several lines wherever it begins with three quotes: the parser reads a key so too, before it refuses it.
    bool take_string(char quote) {
        const bool multi_line = ahead(std::string(3, quote));
        const Mode mode = quote == '"' ? (multi_line ? Mode::MultiBasic : Mode::Basic)
                                       : (multi_line ? Mode::MultiLiteral : Mode::Literal);
        return enter_string(mode, multi_line ? 3 : 1);
    }

    bool take_basic(char c) {
        if (escaped_) {
            escaped_ = false;
        } else if (c == '\\') {
            escaped_ = true;
        } else if (c == '"') {
            end_string();
        }
        return advance(1);
    }

    bool take_literal(char c) {
        if (c == '\'') end_string();
        return advance(1);
    }

    void end_string() {
        mode_ = after_string_;
        if (mode_ == Mode::Value) value_ended();
    }

    /// Of an entry, or of an element of an array.
    void value_ended() {
        if (open_.empty()) {
            valued_ = true;
        } else if (open_.back().bracket == '[') {
            after_element_ = true;
        }
    }

    bool take_multi_basic(char c) {
        if (escaped_) {
            escaped_ = false;
            if (!is_ascii(c) && !fail(NOT_ASCII_AFTER_BACKSLASH)) return false;
            skipping_blanks_ = is_blank(c);  // a backslash that ends its line
            return advance(1);
        }
        if (skipping_blanks_) {
            if (is_blank(c)) return advance(1);
            if (!is_ascii(c) && !fail(NOT_ASCII_AFTER_BACKSLASH)) return false;
            skipping_blanks_ = false;
        }
        if (c == '\\') {
            escaped_ = true;
            return advance(1);
        }
        return c == '"' && ahead(R"(""")") ? end_multi_line('"') : advance(1);
    }

    bool take_multi_literal(char c) { return c == '\'' && ahead("'''") ? end_multi_line('\'') : advance(1); }

    /// Up to two quotes before the closing three belong to the string.
    bool end_multi_line(char quote) {
        std::size_t quotes = 3;
        while (quotes < 5 && at_ + quotes < text_.size() && text_[at_ + quotes] == quote) ++quotes;
        end_string();
        return advance(quotes);
    }

    void end_line() {
        switch (mode_) {
            case Mode::Basic:
            case Mode::Literal:  // never closed, which the parser finds here
                if (!unclosed_) unclosed_ = unclosed_at(string_);
                mode_ = after_string_;
                escaped_ = false;
                end_line();
                break;
            case Mode::MultiBasic:
                if (escaped_) skipping_blanks_ = true;
                escaped_ = false;
                break;
            case Mode::MultiLiteral: break;
            case Mode::Comment: mode_ = open_.empty() ? Mode::Line : Mode::Value; break;
            default:
                if (open_.empty()) mode_ = Mode::Line;
        }
    }

    bool close(char bracket) {
        if (!open_.empty() && open_.back().bracket == bracket) {
            level_ = open_.back().level;
            open_.pop_back();
            mode_ = Mode::Value;
            ended_ = open_.empty();
            after_element_ = false;
            value_ended();
        } else if (cutting_) {
            return give_up();
        }
        return advance(1);
    }

    /// Each table or array costs the parser and the tree made of it far more than its characters, so the text holds
    /// only so many.
    bool build() {
        if (built_ == most_containers_) {
            too_many_ = true;
            return fail(TOO_MANY);
        }
        ++built_;
        return true;
    }

    bool is_in_string() const {
        return mode_ == Mode::Basic || mode_ == Mode::Literal || mode_ == Mode::MultiBasic ||
               mode_ == Mode::MultiLiteral;
    }

    bool deepen(int levels) {
        level_ += levels;
        return level_ <= DEEPEST_NESTING || fail(TOO_DEEP);
    }

    bool enter(Mode mode, std::size_t length) {
        mode_ = mode;
        in_word_ = false;
        return advance(length);
    }

    bool enter_string(Mode mode, std::size_t length) {
        after_string_ = mode_;
        string_ = {.offset = at_, .where = where_};
        if (mode == Mode::MultiBasic || mode == Mode::MultiLiteral) {
            string_began_ = at_;
            if (cutting_ && at_ >= (mode == Mode::MultiBasic ? cutting_->basic : cutting_->literal)) {
                // It would be followed to the end of the text once more.
                mode_ = mode;
                at_ = text_.size();
                return true;
            }
        }
        return enter(mode, length);
    }

    bool in_multi_line_string() const { return mode_ == Mode::MultiBasic || mode_ == Mode::MultiLiteral; }

    bool ahead(std::string_view characters) const { return text_.substr(at_).starts_with(characters); }

    /// Counts columns in characters, as the parser does.
    bool advance(std::size_t length) {
        for (const char c : text_.substr(at_, length)) {
            if (c == '\n') {
                ++where_.line;
                where_.column = 1;
            } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
                ++where_.column;
            }
        }
        at_ += length;
        return true;
    }

    /// Where the parser stops for certain. A text is not followed further, which an unclosed array would make long;
    /// a statement being cut out is, to the end of the line, since strings and comments can still be told.
    bool give_up() {
        if (cutting_) return drift();
        invalid_ = true;
        invalid_at_ = at_;
        at_ = text_.size();
        return true;
    }

    bool drift() {
        left_open_ = left_open_ || std::ranges::any_of(open_, [](const Open& open) { return open.bracket == '['; });
        invalid_ = true;
        open_.clear();
        mode_ = Mode::Value;
        in_word_ = false;
        return true;
    }

    /// Where a string begins.
    struct Start {
        std::size_t offset = 0;
        TextPosition where;
    };

    /// The parser reads as this does up to where the string begins, unless it finds a fault of its own before, and
    /// past that up to the end of the line too: cut there, a string of several lines is refused where it begins.
    TomlFault unclosed_at(const Start& string) const {
        const std::size_t line_end = text_.find('\n', string.offset);
        return {.offset = string.offset,
                .parsable = line_end == std::string_view::npos ? text_.size() : line_end + 1,
                .error = {.where = string.where, .description = std::string(UNCLOSED)}};
    }

    bool fail(std::string_view description) {
        if (cutting_) {
            faulty_ = true;
            return true;
        }
        fault_ = TomlFault{
            .offset = at_, .parsable = statement_, .error = {.where = where_, .description = std::string(description)}};
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    TextPosition where_{.line = 1, .column = 1};
    Mode mode_ = Mode::Line;
    Mode after_string_ = Mode::Value;
    bool escaped_ = false;
    bool skipping_blanks_ = false;
    bool in_word_ = false;
    /// Where the word being read began.
    std::size_t word_ = 0;
    /// So far, the statement is a line that is no entry and ends with a bracket.
    bool lost_bracket_ = false;
    /// Its bracket is the statement's first character.
    bool bare_ = false;
    /// It broke off within an array.
    bool left_open_ = false;
    /// Where the statement being cut out begins.
    std::size_t start_ = 0;
    /// The value of an entry has been read whole; an element of the array being read has.
    bool valued_ = false;
    bool after_element_ = false;
    /// Where a header begins on the line of an entry, which ends there.
    bool header_follows_ = false;
    /// A header, or an array or inline table that is the value of its entry, has been read to its end.
    bool ended_ = false;
    bool invalid_ = false;
    std::size_t invalid_at_ = 0;
    /// Where the statement being read began, or the line after the last one.
    std::size_t statement_ = 0;
    bool too_many_ = false;
    /// Of the string being read, were it not closed.
    Start string_;
    std::optional<TomlFault> unclosed_;
    /// Of the table that the keys of a statement go into.
    int table_levels_;
    std::size_t most_containers_;
    std::size_t built_ = 0;
    /// Of what is being read: the value of a key, an element of an array, a header's table.
    int level_ = 0;
    std::vector<Open> open_;
    std::optional<TomlFault> fault_;
    /// Of the string of several lines being read.
    std::size_t string_began_ = 0;
    /// Cutting a statement out: what is known of the text, and whether the statement has a fault.
    TomlStatements::Unclosed* cutting_ = nullptr;
    TomlStatements::BracketLine* bracket_line_ = nullptr;
    bool faulty_ = false;
    std::size_t steps_ = 0;
};

bool is_blank_or_line_end(char c) {
    return is_blank(c) || c == '\n';
}

}  // namespace

bool reads_as_elements(std::string_view line) {
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line.ends_with(',')) line.remove_suffix(1);
    if (!line.starts_with('[') || !line.ends_with(']')) return false;
    // Before the bracket that closes the first: a header that an entry follows on its line holds one after it.
    for (std::size_t at = 1, depth = 1; at < line.size(); ++at) {
        const char c = line[at];
        if (c == ',') return true;
        if (c == '[') ++depth;
        if (c == ']' && --depth == 0) return false;
        if (c != '"' && c != '\'') continue;
        for (++at; at < line.size() && line[at] != c; ++at) {
            if (c == '"' && line[at] == '\\') ++at;
        }
    }
    return false;
}

std::optional<TomlFault> toml_fault(std::string_view text) {
    Scanner scanner(text, 0);
    while (!scanner.at_end()) {
        if (!scanner.step()) break;
    }
    // A string that is not closed is a fault that the parser finds, but where it ends, far from where it begins.
    const std::optional<TomlFault> fault = scanner.fault();
    const std::optional<TomlFault> unclosed = scanner.unclosed();
    if (fault && unclosed) return fault->offset < unclosed->offset ? fault : unclosed;
    return fault ? fault : unclosed;
}

TomlStatements::TomlStatements(std::string_view text) : text_(text) {
    if (text_.starts_with(BYTE_ORDER_MARK)) at_ = BYTE_ORDER_MARK.size();
}

std::optional<TomlStatement> TomlStatements::next(int table_levels) {
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (is_blank_or_line_end(c)) {
            ++at_;
        } else if (c == '#') {
            // A comment holds no line end, however damaged: one alone on its line is passed over.
            const std::size_t line_end = text_.find('\n', at_);
            at_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
        } else {
            const bool is_header = c == '[';
            const Scanner::Cut cut = Scanner(text_, at_, is_header ? 0 : table_levels, unclosed_, bracket_line_).cut();
            steps_ += cut.steps;
            if (cut.readable && (built_ += cut.built) > MOST_CONTAINERS) {
                // Were only the headers after it read, what they build would have no bound.
                at_ = text_.size();
                return std::nullopt;
            }
            // A bracket alone may close an array that a statement before it left open, or be all that is left of a
            // header. Only where a header was read since that array was left open may what follows it belong to
            // another table than the one it is read in: elsewhere it is lost alone.
            const bool in_open_array = at_ < broken_end_ || (array_left_open_ && !header_after_open_array_);
            const bool lost_header = cut.lost_bracket && (!cut.bare || header_after_open_array_);
            header_before_last_ = header_after_open_array_;
            if (cut.lost_bracket && cut.bare) {
                header_after_open_array_ = array_left_open_ = false;
            } else if ((is_header || lost_header) && array_left_open_) {
                header_after_open_array_ = true;
            }
            if (cut.left_open) array_left_open_ = true;
            const TomlStatement statement{.text = text_.substr(at_, cut.end - at_),
                                          .is_header = is_header || lost_header,
                                          .readable = cut.readable,
                                          .in_open_array = in_open_array};
            if (cut.next < cut.end) broken_end_ = std::max(broken_end_, cut.end);
            at_ = cut.next;
            return statement;
        }
    }
    return std::nullopt;
}

}  // namespace vadro_common::config
