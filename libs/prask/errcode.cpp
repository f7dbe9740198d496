#include "prask/errcode.h"

namespace prask {

Error errcode(int status, std::source_location where) {
    return Error(fmt::format("errcode={} {}:{}", status, rt::log::module_of(where.file_name()), where.line()));
}

Result<> check_status(int status, std::source_location where) {
    if (status != 0) return fail(errcode(status, where));
    return {};
}

}  // namespace prask
