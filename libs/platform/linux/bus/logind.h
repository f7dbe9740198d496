// The system's login manager.
#pragma once

#include "platform/linux/bus/bus.h"

namespace platform::logind {

inline const dbus::Object MANAGER{"org.freedesktop.login1", "/org/freedesktop/login1"};
inline constexpr char MANAGER_INTERFACE[] = "org.freedesktop.login1.Manager";

/// This process's session, or else its user's graphical one.
inline const dbus::Object OWN_SESSION{"org.freedesktop.login1", "/org/freedesktop/login1/session/auto"};
inline constexpr char SESSION_INTERFACE[] = "org.freedesktop.login1.Session";

inline Result<dbus::Bus> connect() {
    return dbus::Bus::system(5s);
}

}  // namespace platform::logind
