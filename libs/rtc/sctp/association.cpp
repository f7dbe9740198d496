#include "rtc/sctp/association.h"

#include <usrsctp.h>

#include <array>
#include <map>

#include "rtc/sdp/description.h"
#include "rtc/transport/io_thread.h"

namespace rtc {
namespace {

constexpr Duration TIMER_TICK = 10ms;

/// With the headers of SCTP, DTLS, TURN, UDP and IPv6, a packet stays within 1280 bytes.
constexpr uint32_t PATH_MTU = 1140;

/// What waits in the send buffer can't be dropped or overtaken any more, so it is no larger than a fast path needs.
constexpr uint32_t SEND_BUFFER = 512 * 1024;
constexpr uint32_t RECEIVE_BUFFER = 1024 * 1024;

/// The defaults suit telephone exchanges. These are close to TCP's, and leave it to the connection to give up.
void tune_stack() {
    usrsctp_sysctl_set_sctp_sendspace(SEND_BUFFER);
    usrsctp_sysctl_set_sctp_recvspace(RECEIVE_BUFFER);
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(10'000);
    usrsctp_sysctl_set_sctp_initial_cwnd(10);
    usrsctp_sysctl_set_sctp_max_burst_default(10);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    usrsctp_sysctl_set_sctp_rto_min_default(200);
    usrsctp_sysctl_set_sctp_rto_initial_default(500);
    usrsctp_sysctl_set_sctp_rto_max_default(1500);
    usrsctp_sysctl_set_sctp_init_rto_max_default(1500);
    usrsctp_sysctl_set_sctp_init_rtx_max_default(100);
    usrsctp_sysctl_set_sctp_assoc_rtx_max_default(100);
    usrsctp_sysctl_set_sctp_path_rtx_max_default(100);
    // The answers to these are how an idle connection knows that its peer is still there.
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(500);
    usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(SCTP_STREAMS);
    usrsctp_sysctl_set_sctp_nr_incoming_streams_default(SCTP_STREAMS);
    usrsctp_sysctl_set_sctp_default_frag_interleave(0);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_auto_asconf(0);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_auth_enable(0);
}

template <class Value>
Result<> set_option(struct socket* socket, int level, int name, const Value& value) {
    if (usrsctp_setsockopt(socket, level, name, &value, sizeof value) != 0) return fail(rt::os_error());
    return ok();
}

sockaddr_conn make_address(void* address, uint16_t port) {
    return {.sconn_family = AF_CONN, .sconn_port = htons(port), .sconn_addr = address};
}

template <class Notification>
Notification read_struct(ByteView bytes) {
    Notification notification{};
    bytes.copy(reinterpret_cast<char*>(&notification), sizeof notification);
    return notification;
}

std::optional<SctpAssociation::Report> read_change(ByteView bytes) {
    switch (read_struct<sctp_assoc_change>(bytes).sac_state) {
        case SCTP_COMM_UP: return SctpAssociation::Established{};
        case SCTP_CANT_STR_ASSOC: return SctpAssociation::Ended{fail("SCTP association could not be started")};
        case SCTP_RESTART: return SctpAssociation::Ended{fail("SCTP association was restarted")};
        default:
            // Other stacks close by aborting, so that is no failure either.
            return SctpAssociation::Ended{};
    }
}

std::optional<SctpAssociation::Report> read_reset(ByteView bytes) {
    if ((read_struct<sctp_stream_reset_event>(bytes).strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) == 0) {
        return std::nullopt;
    }
    SctpAssociation::StreamsReset reset;
    for (size_t at = sizeof(sctp_stream_reset_event); at + sizeof(uint16_t) <= bytes.size(); at += sizeof(uint16_t)) {
        reset.streams.push_back(rt::load_le<uint16_t>(&bytes[at]));
    }
    return reset;
}

std::optional<SctpAssociation::Report> read_notification(ByteView bytes) {
    switch (read_struct<sctp_notification::sctp_tlv>(bytes).sn_type) {
        case SCTP_ASSOC_CHANGE: return read_change(bytes);
        case SCTP_STREAM_RESET_EVENT: return read_reset(bytes);
        default: return std::nullopt;
    }
}

}  // namespace

/// usrsctp is one stack for the whole process. Its timers run only while there are associations.
class SctpStack {
public:
    static SctpStack& instance() {
        static SctpStack& stack = *new SctpStack;
        return stack;
    }

    void* add(SctpAssociation* association) {
        void* const address = reinterpret_cast<void*>(++last_address_);
        associations_[address] = association;
        usrsctp_register_address(address);
        if (!timer_.is_running()) timer_.start(TIMER_TICK);
        return address;
    }

    void remove(void* address) {
        usrsctp_deregister_address(address);
        associations_.erase(address);
    }

private:
    SctpStack() {
        usrsctp_init_nothreads(0, send_packet, nullptr);
        tune_stack();
    }

    static int send_packet(void* address, void* packet, size_t size, uint8_t /*tos*/, uint8_t /*dont_fragment*/) {
        const auto& associations = instance().associations_;
        const auto found = associations.find(address);
        if (found != associations.end()) found->second->send_packet_(rt::byte_view(packet, size));
        return 0;
    }

    void tick() {
        const auto elapsed = std::chrono::floor<std::chrono::milliseconds>(Clock::now() - ticked_);
        ticked_ += elapsed;
        // The pause since the last association ended must not count against a new one.
        usrsctp_handle_timers(rt::to_millis(std::min<Duration>(elapsed, 10 * TIMER_TICK)));
        if (!associations_.empty()) timer_.start(TIMER_TICK);
    }

    std::map<void*, SctpAssociation*> associations_;
    uintptr_t last_address_ = 0;
    Instant ticked_ = Clock::now();
    io::Timer timer_{[this] { tick(); }};
};

SctpAssociation::SctpAssociation(std::function<void(ByteView)> send_packet)
    : send_packet_(std::move(send_packet)), address_(SctpStack::instance().add(this)) {}

SctpAssociation::~SctpAssociation() {
    if (socket_) usrsctp_close(socket_);
    SctpStack::instance().remove(address_);
}

Result<> SctpAssociation::configure() {
    if (usrsctp_set_non_blocking(socket_, 1) != 0) return fail(rt::os_error());
    TRY(set_option(socket_, SOL_SOCKET, SO_LINGER, linger{.l_onoff = 1, .l_linger = 0}));
    TRY(set_option(socket_, IPPROTO_SCTP, SCTP_NODELAY, 1));
    TRY(set_option(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1));
    TRY(set_option(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET,
                   sctp_assoc_value{.assoc_id = SCTP_ALL_ASSOC, .assoc_value = SCTP_ENABLE_RESET_STREAM_REQ}));
    TRY(set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS,
                   sctp_paddrparams{.spp_pathmtu = PATH_MTU, .spp_flags = SPP_PMTUD_DISABLE | SPP_HB_ENABLE}));
    for (const uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
        TRY(set_option(socket_, IPPROTO_SCTP, SCTP_EVENT,
                       sctp_event{.se_assoc_id = SCTP_ALL_ASSOC, .se_type = type, .se_on = 1}));
    }
    return ok();
}

Result<> SctpAssociation::connect(uint16_t remote_port) {
    socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (!socket_) return fail(rt::os_error());
    TRY(configure());

    sockaddr_conn local = make_address(address_, SCTP_PORT);
    sockaddr_conn remote = make_address(address_, remote_port);
    if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail(rt::os_error());
    if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
        return fail(rt::os_error());
    }
    return ok();
}

void SctpAssociation::receive_packet(ByteView packet) {
    usrsctp_conninput(address_, packet.data(), packet.size(), 0);
}

std::optional<SctpAssociation::Report> SctpAssociation::next_report() {
    std::array<char, MAX_MESSAGE_SIZE> buffer;
    while (true) {
        sctp_rcvinfo info{};
        socklen_t info_size = sizeof info;
        unsigned info_type = 0;
        int flags = 0;
        const ssize_t size = usrsctp_recvv(socket_, buffer.data(), buffer.size(), nullptr, nullptr, &info, &info_size,
                                           &info_type, &flags);
        if (size < 0 && (errno == EWOULDBLOCK || errno == ENOTCONN)) return std::nullopt;
        if (size <= 0) return Ended{};

        const ByteView piece(buffer.data(), size);
        if (flags & MSG_NOTIFICATION) {
            if (auto report = read_notification(piece)) return report;
            continue;
        }
        if (partial_.size() + piece.size() > MAX_MESSAGE_SIZE) return Ended{fail("SCTP message is too large")};
        partial_ += piece;
        if (flags & MSG_EOR) return SctpMessage{info.rcv_sid, ntohl(info.rcv_ppid), std::exchange(partial_, {})};
    }
}

Result<bool> SctpAssociation::try_send(const SctpMessage& message) {
    sctp_sndinfo info{.snd_sid = message.stream, .snd_flags = SCTP_EOR, .snd_ppid = htonl(message.protocol)};
    const ssize_t sent = usrsctp_sendv(socket_, message.data.data(), message.data.size(), nullptr, 0, &info,
                                       sizeof info, SCTP_SENDV_SNDINFO, 0);
    if (sent < 0 && errno != EWOULDBLOCK) return fail(rt::os_error());
    return sent >= 0;
}

void SctpAssociation::reset_stream(uint16_t stream) {
    const sctp_reset_streams request{.srs_flags = SCTP_STREAM_RESET_OUTGOING, .srs_number_streams = 1};
    Bytes option(rt::byte_view(&request, sizeof request));
    rt::append_le(option, stream);
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, option.data(), option.size());
}

void SctpAssociation::shut_down() {
    usrsctp_shutdown(socket_, SHUT_WR);
}

}  // namespace rtc
