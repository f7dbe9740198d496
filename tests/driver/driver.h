// A process that a test steers. Each line of its input, ["command", argument...], is answered by a line with "result"
// or "failure"; the core's events come between the answers as lines with "event".
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace driver {

using Json = nlohmann::json;

/// Takes the array of arguments and gives the result. An exception is reported as a failure.
using Command = std::function<Json(const Json& arguments)>;

/// A file adds its commands by defining one of these at namespace scope.
struct Commands {
    Commands(std::initializer_list<std::pair<const std::string, Command>> commands);
};

/// Reports an event, from any thread.
void emit(const std::string& name, const Json& fields);

/// The callbacks of every session that the driver starts.
void on_event(void* context, const char* name, const char* json);
void on_frame(void* context, int32_t display, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

}  // namespace driver
