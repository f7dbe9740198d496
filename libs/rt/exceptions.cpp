#include "rt/exceptions.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <new>

namespace rt {

bool is_cancellation(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const boost::system::system_error& error) {
        return error.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& exception) noexcept {
    // Short enough for a string to hold it in place, without the heap.
    static constexpr char OUT_OF_MEMORY[] = "Out of memory";
    try {
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        return OUT_OF_MEMORY;
    } catch (const std::exception& caught) {
        try {
            return caught.what();
        } catch (...) {
            return OUT_OF_MEMORY;
        }
    } catch (...) {
        return "Unknown failure";
    }
}

}  // namespace rt
