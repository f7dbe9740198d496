#include "rt/error.h"

namespace rt {
namespace {

std::string describe(std::error_code code) {
    const bool from_system = code.category() == std::system_category() || code.category() == std::generic_category();
    return from_system ? fmt::format("{} (os error {})", code.message(), code.value()) : code.message();
}

std::error_code to_std(boost::system::error_code code) {
    if (code.category() == boost::system::system_category()) return {code.value(), std::system_category()};
    return code;
}

}  // namespace

Error::Error(std::error_code code) : Error(describe(code), code) {}

Error::Error(boost::system::error_code code) : Error(to_std(code)) {}

Error Error::elapsed() {
    return Error("deadline has elapsed", std::make_error_code(std::errc::stream_timeout));
}

Error Error::context(std::string_view what) const {
    return Error(fmt::format("{}: {}", what, message_), code_);
}

}  // namespace rt
