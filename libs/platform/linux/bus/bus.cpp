#include "platform/linux/bus/bus.h"

namespace platform::dbus {

Result<Bus> Bus::system(Duration timeout) {
    sd_bus* bus = nullptr;
    const int status = sd_bus_open_system(&bus);
    return adopt(bus, status, timeout);
}

Result<Bus> Bus::session(Duration timeout) {
    sd_bus* bus = nullptr;
    const int status = sd_bus_open_user(&bus);
    return adopt(bus, status, timeout);
}

Result<Bus> Bus::at(const std::string& address, Duration timeout) {
    sd_bus* bus = nullptr;
    int status = sd_bus_new(&bus);
    if (status >= 0) status = sd_bus_set_address(bus, address.c_str());
    if (status >= 0) status = sd_bus_set_bus_client(bus, true);
    if (status >= 0) status = sd_bus_start(bus);
    return adopt(bus, status, timeout);
}

Result<int> Bus::property(const Object& object, const char* interface, const char* name, const char* type) const {
    const auto reply = TRY(call(object, "org.freedesktop.DBus.Properties", "Get", "ss", interface, name));
    int value = 0;
    TRY(read(reply, "v", type, &value));
    return value;
}

Result<Bus> Bus::adopt(sd_bus* bus, int status, Duration timeout) {
    Bus adopted;
    adopted.bus_.reset(bus);
    if (status < 0) return fail(rt::os_error(-status).context("Cannot connect to D-Bus"));
    sd_bus_set_method_call_timeout(bus, rt::to_micros(timeout));
    return adopted;
}

Error Bus::take_error(int status, sd_bus_error& error) {
    const Error system = rt::os_error(-status);
    Error taken = error.message ? Error(error.message, system.code()) : system;
    sd_bus_error_free(&error);
    return taken;
}

}  // namespace platform::dbus
