// The host in this process, as the views see it.
#pragma once

#include <QString>

namespace app::Agent {

struct Status {
    QString id;
    bool online = false;
    bool reachableByAddress = false;  ///< Listens for controllers that dial its address.
    bool registered = false;
    QString temporaryPassword;
    bool permanentPasswordSet = false;
};

Status status();

/// "在线" once a rendezvous server knows the host, "可按地址连接" while only its address reaches it, else "连接中…".
QString reachability(const Status& status);

/// Tells the host whether a click may let a caller in.
void applyApproveMode();

/// Applies the approve mode and starts the host, if a rendezvous server is known by now. May be repeated.
void start();

}  // namespace app::Agent
