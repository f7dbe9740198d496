// Writes one log line for each argument LEVEL=MESSAGE (error, warn or info), as the core writes its own.
#include <string_view>

#include "rt/log.h"

int main(int argc, char** argv) {
    using rt::log::Level;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto equals = argument.find('=');
        const auto name = argument.substr(0, equals);
        const auto message = equals == std::string_view::npos ? "" : argument.substr(equals + 1);
        const Level level = name == "error" ? Level::Error : name == "warn" ? Level::Warn : Level::Info;
        LOG_AT(level, "{}", message);
    }
}
