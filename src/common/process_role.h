// What this process was started as, told by its first argument.
#pragma once

#include <optional>
#include <string_view>

namespace kelvoran {

struct ProcessRole {
    bool main = false;    ///< The application that the user opened: no first argument beginning with "--".
    bool server = false;  ///< The host service: started with "--server".

    static ProcessRole from_first_argument(std::optional<std::string_view> argument);
};

bool is_main();
bool is_server();

}  // namespace kelvoran
