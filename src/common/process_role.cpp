#include "common/process_role.h"

namespace kelvoran {
namespace {

constinit ProcessRole role{.main = true};

// The core is a library and never sees `main`, but the loader hands the same arguments to every initialiser. The
// priority runs this before those that might ask for the role.
[[gnu::constructor(101)]] void read_role(int argc, char** argv) {
    if (argc > 1) role = ProcessRole::from_first_argument(argv[1]);
}

}  // namespace

ProcessRole ProcessRole::from_first_argument(std::optional<std::string_view> argument) {
    return {.main = !argument || !argument->starts_with("--"), .server = argument == "--server"};
}

bool is_main() {
    return role.main;
}

bool is_server() {
    return role.server;
}

}  // namespace kelvoran
