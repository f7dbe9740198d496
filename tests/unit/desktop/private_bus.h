// A D-Bus of the test's own, which an environment variable names from now on.
#pragma once

#include <cstdlib>

#include "support/support.h"

class PrivateBus {
public:
    explicit PrivateBus(const char* variable) {
        setenv(variable, address_.c_str(), true);
        setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), true);
        daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address_});
        const auto answers = [&] {
            return support::run({"sh", "-c", "dbus-send --bus=\"$0\" / org.example.Ping 2>/dev/null && echo yes; true",
                                 address_}) == "yes\n";
        };
        if (!support::eventually(answers)) throw std::runtime_error("the bus didn't start");
    }

private:
    support::TempDir folder_;
    std::string address_ = "unix:path=" + (folder_ / "bus").string();
    std::optional<support::Child> daemon_;
};
