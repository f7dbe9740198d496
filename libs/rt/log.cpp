#include "rt/log.h"

#include <fmt/chrono.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "rt/clock.h"
#include "rt/text.h"

namespace rt::log {
namespace {

struct LevelStyle {
    std::string_view name;
    int colour;
};

constexpr std::array<LevelStyle, 6> LEVELS{
    {{"OFF", 0}, {"ERROR", 31}, {"WARN", 33}, {"INFO", 32}, {"DEBUG", 34}, {"TRACE", 36}}};

std::optional<Level> parse_level(std::string_view text) {
    for (size_t i = 0; i < LEVELS.size(); ++i) {
        if (equals_ignore_case(trim(text), LEVELS[i].name)) return static_cast<Level>(i);
    }
    return std::nullopt;
}

std::string_view variable(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

constexpr std::string_view DEFAULT_FILTER = "info";

Filter filter_from_environment() {
    std::string complaint;
    Filter filter = filter_from(variable("PAVRINEL_LOG", DEFAULT_FILTER), complaint);
    if (!complaint.empty()) std::fputs(complaint.c_str(), stderr);
    return filter;
}

struct Settings {
    Filter filter = filter_from_environment();
    std::string style{variable("PAVRINEL_LOG_STYLE", "auto")};
    bool coloured = style == "always" || (style != "never" && isatty(STDERR_FILENO));
};

const Settings& settings() {
    static const auto* instance = new Settings;
    return *instance;
}

// A line is put together in room of its own, without the heap, which may be what has run out when a failure is told.
using Line = fmt::basic_memory_buffer<char, 1024>;
using Module = fmt::basic_memory_buffer<char, 128>;

/// Messages quote peers, and a peer must not be able to forge a line or drive the terminal.
void append_printable(Line& line, std::string_view message) {
    for (const char c : message) {
        if (c == '\n') {
            line.append(std::string_view("\n    "));
        } else if (static_cast<uint8_t>(c) < ' ' && c != '\t') {
            fmt::format_to(std::back_inserter(line), "\\x{:02x}", static_cast<int>(c));
        } else {
            line.push_back(c);
        }
    }
}

void write_module_of(std::string_view source_file, Module& module) {
    const auto append = [&](std::string_view name) {
        if (name == "src" || name == "libs" || name == "tests") {
            module.clear();
            if (name == "src") module.append(std::string_view("libkelvoran"));
        } else {
            if (module.size() > 0) module.append(std::string_view("::"));
            module.append(name);
        }
    };
    auto folders = source_file.substr(0, source_file.rfind('.'));
    for (auto cut = folders.find('/'); cut != std::string_view::npos; cut = folders.find('/')) {
        append(folders.substr(0, cut));
        folders.remove_prefix(cut + 1);
    }
    append(folders);
}

}  // namespace

Filter::Filter(std::string_view directives) {
    for (const auto piece : split(directives, ',')) {
        const auto directive = trim(piece);
        const auto pair = split_once(directive, "=");
        const auto level = parse_level(pair ? pair->second : directive);
        if (directive.empty()) continue;
        if (pair && level && !trim(pair->first).empty()) {
            directives_.emplace_back(trim(pair->first), *level);
        } else if (!pair && level) {
            directives_.emplace_back("", *level);
        } else if (!pair && directive.contains("::")) {
            // A module alone must be a path, so that a mistyped level is not taken for a module.
            directives_.emplace_back(directive, Level::Trace);
        } else {
            unparsed_.emplace_back(directive);
        }
    }
    std::ranges::stable_sort(directives_, {}, [](const auto& directive) { return directive.first.size(); });
    for (const auto& [prefix, level] : directives_) most_verbose_ = std::max(most_verbose_, level);
}

Level Filter::level_for(std::string_view module) const {
    Level chosen = Level::Off;
    for (const auto& [prefix, level] : directives_) {
        if (module.starts_with(prefix)) chosen = level;
    }
    return chosen;
}

Filter filter_from(std::string_view value, std::string& complaint) {
    Filter filter{value};
    if (filter.unparsed().empty()) return filter;
    complaint = fmt::format(
        "PAVRINEL_LOG: \"{}\" is not a level (off, error, warn, info, debug, trace), a module=level or a module path; "
        "logging at {}\n",
        filter.unparsed().front(), DEFAULT_FILTER);
    return Filter{DEFAULT_FILTER};
}

std::string module_of(std::string_view source_file) {
    Module module;
    write_module_of(source_file, module);
    return fmt::to_string(module);
}

bool enabled(Level level, std::string_view source_file) {
    if (level > settings().filter.most_verbose()) return false;
    Module module;
    write_module_of(source_file, module);
    return enabled_in(level, {module.data(), module.size()});
}

void write(Level level, std::string_view source_file, std::string_view message) {
    Module module;
    write_module_of(source_file, module);
    write_in(level, {module.data(), module.size()}, message);
}

bool enabled_in(Level level, std::string_view module) {
    const auto& filter = settings().filter;
    return level <= filter.most_verbose() && level <= filter.level_for(module);
}

void write_in(Level level, std::string_view module, std::string_view message) {
    const auto [name, colour] = LEVELS[static_cast<size_t>(level)];
    const auto now = unix_millis();
    Line line;
    const auto out = std::back_inserter(line);
    fmt::format_to(out, "[{:%FT%T}.{:03}Z ", fmt::gmtime(now / 1000), now % 1000);
    if (settings().coloured) {
        fmt::format_to(out, "\x1b[{}m{:5}\x1b[0m", colour, name);
    } else {
        fmt::format_to(out, "{:5}", name);
    }
    fmt::format_to(out, " {}] ", module);
    append_printable(line, message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace rt::log
