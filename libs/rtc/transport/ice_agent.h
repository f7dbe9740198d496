// ICE over UDP with trickled candidates (RFC 8445, RFC 8838), through libnice. Belongs to the I/O thread.
#pragma once

#include <functional>
#include <vector>

#include "rtc/transport/ice_servers.h"

using NiceAgent = struct _NiceAgent;

namespace rtc {

enum class IceRole { Controlling, Controlled };

class IceAgent {
public:
    /// None of these may destroy the agent.
    struct Handlers {
        std::function<void(Candidate)> on_candidate;
        std::function<void()> on_gathering_done;
        /// From the first of these on, datagrams can be sent. A better pair may follow.
        std::function<void(CandidatePair)> on_selected;
        std::function<void(ByteView)> on_datagram;
    };

    IceAgent(IceRole role, bool relay_only, const IceCredentials& local, Handlers handlers);
    IceAgent(const IceAgent&) = delete;
    ~IceAgent();

    Result<> gather(const ResolvedServers& servers);
    void set_remote_credentials(const IceCredentials& remote);
    void add_remote_candidate(const Candidate& candidate);

    /// A datagram that can't leave now is lost, like any other.
    void send(ByteView datagram);

private:
    friend struct IceSignals;

    void check(const Candidate& remote);

    const Handlers handlers_;
    const bool relay_only_;
    NiceAgent* const agent_;
    unsigned stream_ = 0;
    bool gathering_started_ = false;
    std::vector<Candidate> remote_candidates_;
};

}  // namespace rtc
