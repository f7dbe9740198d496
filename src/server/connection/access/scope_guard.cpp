#include "server/connection/access/scope_guard.h"

#include "server/connection/access/scope.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server {

bool ScopeGuard::admits(const vadro::Message& message) {
    namespace keys = vadro_common::config::keys;
    using vadro_common::config::Config;

    const auto kind = authorized_scope_violation(context_.scope(), message);
    if (!kind) return true;
    const auto scope = name_of(context_.scope());
    if (reported_.insert(*kind).second) {
        LOG_WARN("Received out-of-scope message in {} session: {}", scope, *kind);
        if (Config::get_bool_option(keys::ALLOW_SCOPE_VIOLATION_ALARM)) {
            context_.audit.post_scope_violation(context_.scope(), *kind);
        }
    } else {
        LOG_DEBUG("Received repeated out-of-scope message in {} session: {}", scope, *kind);
    }
    if (Config::get_bool_option(keys::ALLOW_SCOPE_VIOLATION_CLOSE)) {
        context_.send_close_reason_no_retry("Connection not allowed");
        context_.close({"Session scope violation"});
    }
    return false;
}

}  // namespace kelvoran::server
