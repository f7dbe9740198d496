// Copies as an application does, in several formats at once, and offers them until it is ended. Each argument is
// KIND=FILE, where KIND is text, html or png; "copied" is printed once the clipboard is ours.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/clipboard.h"

int main(int argc, char** argv) {
    using platform::ClipboardKind;
    using Kind = std::pair<std::string_view, ClipboardKind>;
    const Kind kinds[] = {{"text", ClipboardKind::Text}, {"html", ClipboardKind::Html}, {"png", ClipboardKind::Png}};
    std::vector<platform::ClipboardEntry> entries;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto equals = argument.find('=');
        const auto* kind = std::ranges::find(kinds, argument.substr(0, equals), &Kind::first);
        if (equals == std::string_view::npos || kind == std::end(kinds)) return 2;
        std::stringstream data;
        data << std::ifstream(std::string(argument.substr(equals + 1)), std::ios::binary).rdbuf();
        entries.push_back({.type = {kind->second}, .data = std::move(data).str()});
    }
    auto writer = platform::ClipboardWriter::open();
    if (!writer || !(*writer)->write(std::move(entries))) return 1;
    std::puts("copied");
    std::fflush(stdout);
    while (true) pause();
}
