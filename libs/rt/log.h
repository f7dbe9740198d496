// Levelled logging to standard error. A line's module path comes from the file that writes it:
// src/server/handshake.cpp logs as "libkelvoran::server::handshake".
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rt::log {

enum class Level { Off, Error, Warn, Info, Debug, Trace };

/// A list such as "warn,libkelvoran::server=debug". The longest module prefix that matches decides. A directive is a
/// level, a module with its level, or a module path alone (as in libkelvoran::server), which logs all of it.
class Filter {
public:
    explicit Filter(std::string_view directives);

    Level level_for(std::string_view module) const;
    Level most_verbose() const { return most_verbose_; }
    /// The directives that are none of those, and count for nothing.
    const std::vector<std::string>& unparsed() const { return unparsed_; }

private:
    std::vector<std::pair<std::string, Level>> directives_;
    std::vector<std::string> unparsed_;
    Level most_verbose_ = Level::Off;
};

/// The filter that PAVRINEL_LOG's value asks for. A mistyped level would hide every line, errors too, so a value with
/// a directive that doesn't parse gives the default level, and `complaint` says so.
Filter filter_from(std::string_view value, std::string& complaint);

std::string module_of(std::string_view source_file);

/// The filter is PAVRINEL_LOG (default "info"); PAVRINEL_LOG_STYLE ("always", "never" or "auto") says whether levels
/// are coloured. Both are read once, at the first line.
bool enabled(Level level, std::string_view source_file);

void write(Level level, std::string_view source_file, std::string_view message);

/// The same for a line of code outside the core, such as the window's, which names its module itself.
bool enabled_in(Level level, std::string_view module);
void write_in(Level level, std::string_view module, std::string_view message);

}  // namespace rt::log

/// The arguments are evaluated only if the line is written.
#define LOG_AT(level, ...) \
    (::rt::log::enabled(level, __FILE__) ? ::rt::log::write(level, __FILE__, ::fmt::format(__VA_ARGS__)) : void())

#define LOG_ERROR(...) LOG_AT(::rt::log::Level::Error, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(::rt::log::Level::Warn, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(::rt::log::Level::Info, __VA_ARGS__)
#define LOG_DEBUG(...) LOG_AT(::rt::log::Level::Debug, __VA_ARGS__)
#define LOG_TRACE(...) LOG_AT(::rt::log::Level::Trace, __VA_ARGS__)

/// For a `Result` whose failure changes nothing but should leave a trace.
#define LOG_IF_FAILED(...)                                                                        \
    do {                                                                                          \
        if (const auto rt_logged = (__VA_ARGS__); !rt_logged) LOG_DEBUG("{}", rt_logged.error()); \
    } while (false)
