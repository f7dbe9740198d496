#include "rtc/transport/ice_agent.h"

#include <nice/agent.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/machine.h"
#include "rt/owner.h"
#include "rtc/transport/io_thread.h"

namespace rtc {
namespace {

constexpr guint COMPONENT = 1;

/// Each costs checks from every local candidate, to an address of the peer's choosing.
constexpr size_t MAX_REMOTE_CANDIDATES = 64;

/// Checks go on for about ten seconds. With libnice's own two, a late peer would find nobody knocking any more.
constexpr guint CHECK_TRANSMISSIONS = 5;

/// A key frame leaves and arrives as one burst. The system may grant less.
constexpr int SOCKET_BUFFER_SIZE = 4 << 20;

static_assert(NICE_CANDIDATE_TYPE_HOST == int(CandidateType::Host) &&
              NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE == int(CandidateType::ServerReflexive) &&
              NICE_CANDIDATE_TYPE_PEER_REFLEXIVE == int(CandidateType::PeerReflexive) &&
              NICE_CANDIDATE_TYPE_RELAYED == int(CandidateType::Relay));

NiceAddress to_nice(const SocketAddr& address) {
    NiceAddress converted;
    nice_address_init(&converted);
    nice_address_set_from_sockaddr(&converted, asio::ip::udp::endpoint(address).data());
    return converted;
}

Candidate from_nice(const NiceCandidate& candidate) {
    asio::ip::udp::endpoint endpoint;
    nice_address_copy_to_sockaddr(&candidate.addr, endpoint.data());
    return {.foundation = candidate.foundation,
            .priority = candidate.priority,
            .address = SocketAddr::of(endpoint),
            .type = static_cast<CandidateType>(candidate.type)};
}

/// libnice's own choice would skip interfaces by their names, and find nothing on a machine with loopback alone.
std::vector<IpAddr> local_addresses() {
    std::vector<IpAddr> addresses;
    for (const auto& interface : platform::network_interfaces()) {
        for (const std::string& text : interface.addresses) {
            const auto ip = rt::parse_ip(text);
            if (ip && !ip->is_loopback() && !(ip->is_v6() && ip->to_v6().is_link_local())) addresses.push_back(*ip);
        }
    }
    if (addresses.empty()) addresses.emplace_back(asio::ip::address_v4::loopback());
    return addresses;
}

void enlarge_socket_buffers(NiceAgent* agent, guint stream) {
    const rt::Handle<GPtrArray, g_ptr_array_unref> sockets(nice_agent_get_sockets(agent, stream, COMPONENT));
    for (guint index = 0; sockets && index < sockets->len; ++index) {
        for (const int buffer : {SO_RCVBUF, SO_SNDBUF}) {
            g_socket_set_option(G_SOCKET(sockets->pdata[index]), SOL_SOCKET, buffer, SOCKET_BUFFER_SIZE, nullptr);
        }
    }
}

}  // namespace

struct IceSignals {
    static void candidate(NiceAgent*, NiceCandidate* candidate, IceAgent* self) {
        if (self->relay_only_ && candidate->type != NICE_CANDIDATE_TYPE_RELAYED) return;
        // The peer learns these from the checks themselves.
        if (candidate->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) return;
        self->handlers_.on_candidate(from_nice(*candidate));
    }

    static void gathering_done(NiceAgent*, guint, IceAgent* self) { self->handlers_.on_gathering_done(); }

    static void selected(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, IceAgent* self) {
        self->handlers_.on_selected({from_nice(*local), from_nice(*remote)});
    }

    static void datagram(NiceAgent*, guint, guint, guint size, gchar* data, gpointer self) {
        static_cast<IceAgent*>(self)->handlers_.on_datagram({data, size});
    }
};

IceAgent::IceAgent(IceRole role, bool relay_only, const IceCredentials& local, Handlers handlers)
    : handlers_(std::move(handlers)),
      relay_only_(relay_only),
      agent_(nice_agent_new_full(io::context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE)) {
    g_object_set(agent_, "controlling-mode", gboolean{role == IceRole::Controlling}, nullptr);
    g_object_set(agent_, "force-relay", gboolean{relay_only}, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
    g_object_set(agent_, "stun-max-retransmissions", CHECK_TRANSMISSIONS, nullptr);
    g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(IceSignals::candidate), this);
    g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(IceSignals::gathering_done), this);
    g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(IceSignals::selected), this);

    stream_ = nice_agent_add_stream(agent_, 1);
    nice_agent_set_local_credentials(agent_, stream_, local.fragment.c_str(), local.password.c_str());
    nice_agent_attach_recv(agent_, stream_, COMPONENT, io::context(), IceSignals::datagram, this);
}

IceAgent::~IceAgent() {
    g_signal_handlers_disconnect_by_data(agent_, this);
    // The sockets stay open, and must be read, until the TURN servers have taken their allocations back.
    const auto discard = [](NiceAgent*, guint, guint, guint, gchar*, gpointer) {};
    nice_agent_attach_recv(agent_, stream_, COMPONENT, io::context(), discard, nullptr);
    nice_agent_close_async(agent_, [](GObject* agent, GAsyncResult*, gpointer) { g_object_unref(agent); }, nullptr);
}

Result<> IceAgent::gather(const ResolvedServers& servers) {
    if (const auto& stun = servers.stun) {
        g_object_set(agent_, "stun-server", stun->ip.to_string().c_str(), "stun-server-port", guint{stun->port},
                     nullptr);
    }
    for (const auto& [address, username, credential] : servers.turns) {
        nice_agent_set_relay_info(agent_, stream_, COMPONENT, address.ip.to_string().c_str(), address.port,
                                  username.c_str(), credential.c_str(), NICE_RELAY_TYPE_TURN_UDP);
    }
    for (const IpAddr& ip : local_addresses()) {
        NiceAddress address = to_nice({ip, 0});
        nice_agent_add_local_address(agent_, &address);
    }
    if (!nice_agent_gather_candidates(agent_, stream_)) return fail("no local address can be used");
    enlarge_socket_buffers(agent_, stream_);

    gathering_started_ = true;
    for (const Candidate& candidate : remote_candidates_) check(candidate);
    return ok();
}

void IceAgent::set_remote_credentials(const IceCredentials& remote) {
    nice_agent_set_remote_credentials(agent_, stream_, remote.fragment.c_str(), remote.password.c_str());
}

void IceAgent::add_remote_candidate(const Candidate& candidate) {
    if (!is_checkable(candidate.address)) {
        LOG_DEBUG("Leaving out the peer's candidate {}", candidate.to_string());
        return;
    }
    const bool known = std::ranges::find(remote_candidates_, candidate) != remote_candidates_.end();
    if (known || remote_candidates_.size() >= MAX_REMOTE_CANDIDATES) return;
    remote_candidates_.push_back(candidate);
    if (gathering_started_) check(candidate);
}

void IceAgent::check(const Candidate& remote) {
    const rt::Handle<NiceCandidate, nice_candidate_free> candidate(
        nice_candidate_new(static_cast<NiceCandidateType>(remote.type)));
    candidate->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    candidate->stream_id = stream_;
    candidate->component_id = COMPONENT;
    candidate->priority = remote.priority;
    candidate->addr = to_nice(remote.address);
    g_strlcpy(candidate->foundation, remote.foundation.c_str(), sizeof candidate->foundation);

    const GSList list{.data = candidate.get()};
    nice_agent_set_remote_candidates(agent_, stream_, COMPONENT, &list);
}

void IceAgent::send(ByteView datagram) {
    nice_agent_send(agent_, stream_, COMPONENT, datagram.size(), datagram.data());
}

}  // namespace rtc
