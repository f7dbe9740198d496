// How long the settings file of the largest allowed size takes to load, with how much memory, and to store again, in
// shapes that a hand edit, another program or a disk fault can give it: many keys, a damaged line before them, a long
// header, a string that is never closed, arrays that nothing closes, headers that lost a bracket or a line end, a large
// JSON value, many small tables. Each should cost well under a second and a few hundred MB. Megabytes as the argument
// (4).
#include <malloc.h>
#include <stdlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "rt/clock.h"
#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/keys.h"

namespace {

namespace fs = std::filesystem;
using namespace vadro_common::config;

/// As many lines as fit in `size` bytes after `head`.
std::string filled(std::string head, std::size_t size, const std::function<std::string(int)>& line) {
    for (int number = 0;; ++number) {
        std::string next = line(number);
        if (head.size() + next.size() > size) return head;
        head += next;
    }
}

std::string key_line(int number) {
    return fmt::format("k{:07} = 'v'\n", number);
}

std::string bot_option(std::size_t size) {
    std::string json = filled("[options]\nbot = '{", size - 2,
                              [](int number) { return fmt::format("{}\"k{:07}\":1", number == 0 ? "" : ",", number); });
    return json + "}'\n";
}

/// `x = [{a.a.….a = 1}, …]`: each element costs the parser thirty tables.
std::string dotted_tables(std::size_t size, std::string_view after) {
    std::string element = "{";
    for (int part = 0; part < 30; ++part) element += part == 0 ? "a" : ".a";
    element += " = 1}, ";
    return filled("x = [", size - 2 - after.size(), [&](int) { return element; }) + "]\n" + std::string(after);
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> text;
};

const Shape SHAPES[] = {
    {"keys under [options]", [](std::size_t size) { return filled("[options]\n", size, key_line); }},
    {"distinct top-level keys", [](std::size_t size) { return filled("", size, key_line); }},
    {"numbers under [options]",
     [](std::size_t size) {
         return filled("[options]\n", size, [](int number) { return fmt::format("k{:07} = 1\n", number); });
     }},
    {"'oops =' then keys", [](std::size_t size) { return filled("oops =\n[options]\n", size, key_line); }},
    {"damaged, a 4 KB header then short lines",
     [](std::size_t size) { return filled("oops =\n[options" + std::string(4096, 'x') + "]\n", size, key_line); }},
    {"an unclosed string then many lines",
     [](std::size_t size) { return filled("[options]\nsecret = 'never closed\n", size, key_line); }},
    {"'oops =' then keys, with CRLF",
     [](std::size_t size) {
         return filled("oops =\r\n[options]\r\n", size,
                       [](int number) { return fmt::format("k{:07} = 'v'\r\n", number); });
     }},
    {"a string never closed, then quote lines",
     [](std::size_t size) { return filled("[options]\nsecret = \"\"\"\n", size, [](int) { return "\\\"\"\"\n"; }); }},
    {"damaged, then brackets never closed",
     [](std::size_t size) { return "oops =\na = " + std::string(size - 11, '['); }},
    {"a JSON object in the bot option", bot_option},
    {"every line damaged",
     [](std::size_t size) { return filled("", size, [](int number) { return fmt::format("k{} = v\n", number); }); }},
    {"an unclosed array every other line",
     [](std::size_t size) { return filled("", size, [](int number) { return number % 2 ? "1,\n" : "a = [\n"; }); }},
    {"'a=[' on every line", [](std::size_t size) { return filled("", size, [](int) { return "a=[\n"; }); }},
    {"'[a] [' on every line", [](std::size_t size) { return filled("", size, [](int) { return "[a] [\n"; }); }},
    {"entries on one line, then a bracket",
     [](std::size_t size) { return filled("[options]\n", size - 2, [](int) { return "b='1'"; }) + "]\n"; }},
    {"'[1, 2],' on every line", [](std::size_t size) { return filled("", size, [](int) { return "[1, 2],\n"; }); }},
    {"'bk=[' then a header, on every line",
     [](std::size_t size) { return filled("", size, [](int number) { return number % 2 ? "[decoy]\n" : "bk=[\n"; }); }},
    {"inline tables of 30-part dotted keys", [](std::size_t size) { return dotted_tables(size, ""); }},
    {"the same, then a damaged line", [](std::size_t size) { return dotted_tables(size, "oops =\n"); }},
    {"an array of small integers",
     [](std::size_t size) { return filled("x = [", size - 2, [](int) { return "1,"; }) + "]\n"; }},
};

/// What a start does with the settings file: read it, or else keep what reads of it; then it opens the bot option.
Config2 load(const fs::path& path) {
    Loaded<Config2> loaded = load_record<Config2>(path);
    Config2 record =
        loaded ? std::move(*loaded).value_or(Config2{}) : salvage_record<Config2>(path, loaded.error()).record;
    if (const auto bot = record.options.find(keys::BOT); bot != record.options.end()) (void)parse_json(bot->second);
    return record;
}

/// The most memory that the process has had resident since `forget_peak`.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    }
    return 0;
}

/// Gives back what earlier shapes freed first, else it would count as resident still.
void forget_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double milliseconds_since(Instant start) {
    return static_cast<double>(rt::to_micros(Clock::now() - start)) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("PAVRINEL_LOG", "off", 0);  // each damaged shape would log its damage
    std::size_t megabytes = 4;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), megabytes);
    const std::size_t size = std::min(megabytes << 20, LARGEST_RECORD_FILE);

    const fs::path folder = fs::temp_directory_path() / fmt::format("settings_bench.{}", ::getpid());
    fs::create_directories(folder);
    const fs::path path = folder / "Pavrinel2.toml";
    std::printf("%-42s %9s %8s %9s %8s %9s\n", "shape", "bytes", "options", "load_ms", "peak_mb", "store_ms");
    for (const auto& [name, text] : SHAPES) {
        const std::string content = text(size);
        std::ofstream(path, std::ios::trunc) << content;
        forget_peak();
        const Instant loading = Clock::now();
        const Config2 record = load(path);
        const double load_ms = milliseconds_since(loading);
        const double load_peak_mb = peak_mb();
        const Instant storing = Clock::now();
        const bool stored = store_path(path, record).has_value();
        const double store_ms = milliseconds_since(storing);
        // What read from a file of the largest size may write as a larger one, which is refused once its text is made.
        std::printf("%-42s %9zu %8zu %9.1f %8.0f %9.1f%s\n", name, content.size(), record.options.size(), load_ms,
                    load_peak_mb, store_ms, stored ? "" : ", refused");
        std::fflush(stdout);
    }
    fs::remove_all(folder);
}
