// A D-Bus connection, for logind and the accessibility bus. Either may be absent, which is an error like any other.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace platform::dbus {

using Message = rt::Handle<sd_bus_message, sd_bus_message_unref>;

struct Object {
    std::string service{};
    std::string path{};

    bool operator==(const Object&) const = default;
};

/// Reads values as `signature` describes them. Texts point into the message.
template <class... Values>
Result<> read(const Message& message, const char* signature, Values*... values) {
    if (sd_bus_message_read(message.get(), signature, values...) <= 0) return fail("Unexpected D-Bus reply");
    return ok();
}

/// One thread at a time may use it.
class Bus {
public:
    /// No call waits longer than `timeout`.
    static Result<Bus> system(Duration timeout);
    static Result<Bus> session(Duration timeout);
    static Result<Bus> at(const std::string& address, Duration timeout);

    sd_bus* get() const { return bus_.get(); }

    template <class... Arguments>
    Result<Message> call(const Object& object, const char* interface, const char* method, const char* signature = "",
                         Arguments... arguments) const {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        const int status = sd_bus_call_method(get(), object.service.c_str(), object.path.c_str(), interface, method,
                                              &error, &reply, signature, arguments...);
        if (status < 0) return fail(take_error(status, error));
        return Message(reply);
    }

    /// The result of a method that gives one number.
    template <class Value>
    Result<Value> ask(const Object& object, const char* interface, const char* method, const char* type) const {
        Value value{};
        TRY(read(TRY(call(object, interface, method)), type, &value));
        return value;
    }

    /// A property of type "b" or "i".
    Result<int> property(const Object& object, const char* interface, const char* name, const char* type) const;

private:
    static Result<Bus> adopt(sd_bus* bus, int status, Duration timeout);
    static Error take_error(int status, sd_bus_error& error);

    rt::Handle<sd_bus, sd_bus_close_unref> bus_;
};

}  // namespace platform::dbus
