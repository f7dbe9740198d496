#include "native_ui/boundary.h"

#include <cstring>

#include "common/json.h"
#include "rt/text.h"
#include "rt/thread.h"

namespace kelvoran::native_ui {

std::string text_of(const char* argument) {
    return argument ? rt::to_utf8_lossy(argument) : std::string();
}

Result<std::string> exact_text_of(const char* argument, std::string_view what, std::string_view consequence) {
    std::string text = argument ? std::string(argument) : std::string();
    if (!rt::is_utf8(text)) return fail("{} is not UTF-8 text, so {}", what, consequence);
    return text;
}

Result<std::string> stored_text_of(const char* argument, std::string_view what) {
    return exact_text_of(argument, what, "it is not stored");
}

char* json_result(const Result<Json>& result) noexcept {
    return guarded([&] {
        const std::string text = result ? dump_json(*result) : dump_json({{"error", result.error().message()}});
        return ::strdup(text.c_str());
    });
}

void log_escaped_exception() noexcept {
    rt::run_logging_exceptions([] { throw; });
}

}  // namespace kelvoran::native_ui
