// The parsers and writers of everything that crosses the network.
#include <random>

#include "private_network.h"
#include "rt/text.h"
#include "rtc/rtp/nack.h"
#include "rtc/sctp/dcep.h"
#include "transport/webrtc_video/codec.h"
#include "transport/webrtc_video/negotiation.h"
#include "transport/webrtc_video/pieces.h"
#include "vadro_common/crypto.h"
#include "vadro_common/webrtc/fragments.h"
#include "vadro_common/webrtc/ice_servers.h"
#include "vadro_common/webrtc/signalling.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace {

using namespace kelvoran::webrtc_video;
using namespace vadro_common::webrtc;
using support::error_of;
using support::must;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

Bytes hex(std::string_view text) {
    return rt::from_hex(rt::replace_all(text, " ", "")).value();
}

std::optional<Bytes> unwrap(Codec codec, const std::vector<Bytes>& payloads) {
    return info_of(codec).depacketize(std::vector<ByteView>(payloads.begin(), payloads.end()));
}

constexpr std::string_view VIDEO = "m=video 9 UDP/TLS/RTP/SAVPF 96\n";
constexpr std::string_view DATA = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n";

TEST(Signalling, TheKeyIsTheOneFingerprintOfTheSdp) {
    const auto key = [](std::string_view session, std::string_view video, std::string_view data) {
        const auto result = get_key_for_sdp(fmt::format("v=0\n{}{}{}{}{}", session, VIDEO, video, DATA, data));
        return result.value_or(error_of(result));
    };
    constexpr std::string_view A = "a=fingerprint:sha-256 AA\n";
    constexpr std::string_view B = "a=fingerprint:sha-256 BB\n";
    EXPECT_EQ(key(A, "", ""), "sha-256 AA");
    EXPECT_EQ(key("a=fingerprint\n", A, A), "sha-256 AA");
    EXPECT_EQ(key("", A, ""), "SDP fingerprint attribute not found");
    EXPECT_EQ(key(A, "", B), "SDP has differing fingerprints");
    EXPECT_EQ(key("", B, A), "SDP has differing fingerprints");
    EXPECT_EQ(key(A, "a=mid:0\ra=fingerprint:sha-256 BB\n", ""), "SDP has a malformed line");
}

TEST(Signalling, EndpointsAndCandidatesHaveTheirExactForm) {
    const std::string sdp = "v=0\na=candidate:1 1 udp 1 10.0.0.1 5000 typ host\r\na=end-of-candidates\na=mid:0";
    const auto open = trickle_endpoint({.type = "offer", .sdp = sdp});
    const auto relayed = trickle_endpoint({.type = "answer", .sdp = sdp, .relay_only = true});
    EXPECT_EQ(must(get_remote_offer(open)), R"({"ice_policy":"all","sdp":"v=0\r\na=mid:0\r\n","type":"offer"})");
    EXPECT_EQ(must(get_remote_offer(relayed)), R"({"sdp":"v=0\r\na=mid:0\r\n","type":"answer"})");
    EXPECT_FALSE(is_relay_only_offer(open));
    EXPECT_TRUE(is_relay_only_offer(relayed));

    EXPECT_EQ(error_of(get_remote_offer("webrtc:/")), "Invalid WebRTC endpoint format");
    EXPECT_EQ(error_of(get_remote_offer("webrtc://e30")), "Failed to decode Base64 SDP");
    EXPECT_EQ(error_of(get_remote_offer("webrtc:///w==")), "Failed to convert decoded bytes to UTF-8");

    const rtc::Candidate candidate{"7", 99, *SocketAddr::parse("[2001:db8::1]:5000"), rtc::CandidateType::Relay};
    EXPECT_EQ(candidate_text(candidate), R"({"candidate":"candidate:7 1 udp 99 2001:db8::1 5000 typ relay raddr :: )"
                                         R"(rport 0","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
    EXPECT_EQ(must(rtc::parse_candidate(must(parse_candidate_text(candidate_text(candidate))))), candidate);
    EXPECT_EQ(must(parse_candidate_text(R"(["candidate:x",null,null,null])")), "candidate:x");
    EXPECT_FALSE(parse_candidate_text(R"({"sdpMid":""})"));
    EXPECT_EQ(must(rtc::parse_candidate("1 1 udp 1 abc.local 5000 typ host")), std::nullopt);
}

TEST(IceServers, ReadsBothFormsAndNeverLogsAPassword) {
    const std::pair<std::string_view, std::optional<rtc::IceServer>> cases[] = {
        {" TURN://u%40x:p%3A%zz@Relay:5000?transport=udp ", {{{"turn:relay:5000"}, "u@x", "p:%zz"}}},
        {"turns://u:p@[2001:DB8::1]", {{{"turns:[2001:db8::1]:3478"}, "u", "p"}}},
        {"stun:h", {{{"stun:h:3478"}}}},
        {"stun:h:+19302#x", {{{"stun:h:19302"}}}},
        {"stun:[::1]:99999", {{{"stun:[::1]:3478"}}}},
        {"stun:h:99999", {}},
        {"stun:2001:db8::1:3478", {}},
        {"turn:h:5000", {}},
        {"turn://u@h", {}},
        {"turn:u:secret@h:5000", {}},
        {"turn:u:secret@h", {}},
        {"turn:secret@h", {}},
        {"http://h", {}},
        {"  ", {}},
    };
    testing::internal::CaptureStderr();
    for (const auto& [entry, expected] : cases) {
        const auto servers = parse_ice_servers(entry);
        const bool names_stun = expected && expected->urls[0].starts_with("stun");
        EXPECT_EQ(servers.front().urls.size(), names_stun ? 1U : 4U) << entry;
        EXPECT_EQ(servers.size(), expected && !names_stun ? 2U : 1U) << entry;
        if (expected) EXPECT_EQ(servers.back(), *expected) << entry;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Ignoring ICE server h:5000: bracket IPv6 literals"));
    EXPECT_THAT(log, Not(HasSubstr("secret")));
}

TEST(IceServers, OnlyATurnServerThatTheIceLayerSpeaksIsARelay) {
    using namespace vadro_common::config;
    const support::TempConfig config;
    const std::pair<std::string_view, bool> cases[] = {
        {"", false},
        {"stun:h", false},
        {"turn://u:p@h:5000", true},
        {"turns://u:p@h:5000", false},
        {"turns://u:p@h, turn://u:p@g", true},
    };
    testing::internal::CaptureStderr();
    for (const auto& [option, expected] : cases) {
        Config::set_option(keys::ICE_SERVERS, std::string(option));
        EXPECT_EQ(has_turn_server(), expected) << option;
    }
    testing::internal::GetCapturedStderr();
}

TEST(Fragments, SplitAtSixtyThousandAndRefuseWhatIsMalformed) {
    for (const auto [size, count] : {std::pair{0U, 1U}, {60'000U, 1U}, {60'001U, 2U}, {120'000U, 2U}}) {
        const auto fragments = fragment(pattern(size));
        ASSERT_EQ(fragments.size(), count);
        Reassembler reassembler;
        reassembler.set_max_frame_size(size);
        if (count == 2) EXPECT_EQ(must(reassembler.add(fragments.front())), std::nullopt);
        EXPECT_TRUE(must(reassembler.add(fragments.back())) == pattern(size));
    }
    EXPECT_EQ(error_of(Reassembler().add("\1")), "WebRTC FRAG_MORE fragment carries no payload");
    EXPECT_EQ(error_of(Reassembler().add("\2x")), "WebRTC fragment header 2 is neither FRAG_END nor FRAG_MORE");
}

TEST(Pieces, AnOversizedMessageIsDroppedWhole) {
    PieceReader reader(4);
    std::vector<Bytes> messages;
    for (const auto* piece : {"01 6162", "", "00 6364", "07 616263", "01 6465", "01 66", "00 67", "00 7a"}) {
        if (auto message = reader.add(hex(piece))) messages.push_back(*message);
    }
    EXPECT_THAT(messages, ElementsAre("abcd", "z"));
}

TEST(CheckedSdp, KeepsEightEndpointsThatAreSafeToKnockAt) {
    const auto line = [](std::string_view rest) { return fmt::format("a=candidate:1 1 {} typ host\r\n", rest); };
    for (const auto* refused : {"udp 1 10.0.0.1 1023", "tcp 1 10.0.0.1 5000", "udp 1 127.0.0.2 5000",
                                "udp 1 ::ffff:127.0.0.1 5000", "udp 1 169.254.3.4 5000", "udp 1 fe80::1 5000",
                                "udp 1 224.0.0.1 5000", "udp 1 255.255.255.255 5000", "udp 1 a.local 5000"}) {
        EXPECT_EQ(checked_sdp("v=0\n" + line(refused) + "a=mid:0"), "v=0\r\na=mid:0\r\n") << refused;
    }
    std::string eight;
    for (int port = 5000; port < 5008; ++port) eight += line(fmt::format("UDP 1 192.168.1.5 {}", port));
    const std::string repeat = line("udp 2 192.168.1.5 5000");
    EXPECT_EQ(checked_sdp(eight + line("udp 1 192.168.1.5 6000") + repeat), eight + repeat);
    EXPECT_TRUE(checked_sdp(std::string(16384, 'x')));
    EXPECT_FALSE(checked_sdp(std::string(16385, 'x')));
}

TEST(Rtp, ExtensionsTakeTheShorterFormThatFits) {
    rtc::RtpPacket packet{true, 96, 0x0102, 3, 4, {{1, "ab"}}, "xyz"};
    EXPECT_EQ(rtc::write_rtp(packet), hex("90e0 0102 00000003 00000004 bede 0001 11 6162 00 78797a"));
    EXPECT_EQ(rtc::parse_rtp(rtc::write_rtp(packet)), packet);

    packet.extensions[0].value = pattern(17);
    EXPECT_EQ(rtc::write_rtp(packet).substr(12, 6), hex("1000 0005 01 11"));
    EXPECT_EQ(rtc::parse_rtp(rtc::write_rtp(packet)), packet);

    EXPECT_EQ(rtc::parse_rtp(hex("a160 0001 00000000 00000000 11111111 78 0002"))->payload, "x");
    EXPECT_FALSE(rtc::parse_rtp(hex("a060 0001 00000000 00000000 78 03")));
    EXPECT_FALSE(rtc::parse_rtp(hex("9060 0001 00000000 00000000 bede 0001 1f616263")));
}

TEST(Nack, AsksAcrossTheWrapForWhatIsStillInTheLog) {
    rtc::ReceiveLog log;
    for (const uint16_t sequence : {65533, 1, 65535, 0, 20}) log.add(sequence);
    for (uint16_t sequence = 3; sequence < 19; ++sequence) log.add(sequence);
    EXPECT_THAT(log.missing(), ElementsAre(65534, 2, 19));

    const Bytes nack = rtc::write_nack(1, 2, log.missing());
    EXPECT_EQ(nack, hex("81cd 0004 00000001 00000002 fffe 0008 0013 0000"));
    EXPECT_EQ(rtc::parse_nacks(hex("80c9 0001 00000001") + nack, 2), log.missing());
    EXPECT_THAT(rtc::parse_nacks(nack, 3), ElementsAre());

    for (uint16_t sequence = 21; sequence < 2 + 129; ++sequence) log.add(sequence);
    EXPECT_THAT(log.missing(), ElementsAre(19));
}

TEST(Payloads, FramesOfAnySizeSurviveTheRoundTrip) {
    const auto frame_of = [](Codec codec, size_t size) {
        if (codec == Codec::H264) return hex("00000001 09f0 00000001 674201 00000001 65") + pattern(size);
        if (codec != Codec::Av1) return pattern(size);
        Bytes length{static_cast<char>(size < 128 ? size : size | 0x80)};
        if (size >= 128) length += static_cast<char>(size >> 7);
        return hex("1200 0a02 1122 3608") + length + pattern(size) + hex("3201 77");
    };
    for (const CodecInfo& codec : all_codecs()) {
        for (size_t size = 1; size < 3700; ++size) {
            const Bytes frame = frame_of(codec.codec, size);
            const auto payloads = codec.packetize({.data = frame, .key = true}, 1200);
            for (const Bytes& payload : payloads) ASSERT_LE(payload.size(), 1200U);
            ASSERT_TRUE(unwrap(codec.codec, payloads) == frame) << codec.name << " " << size;
        }
    }
}

TEST(Payloads, ReadsWhatOtherSendersWrite) {
    const std::tuple<Codec, std::vector<std::string_view>, std::optional<std::string_view>> cases[] = {
        {Codec::Vp8, {"10 aabbcc", "80 f0 05 01 02 dd"}, "aabbcc dd"},
        {Codec::Vp8, {"10 aabb"}, {}},
        {Codec::Vp9, {"f8 05 00 03 04 aa", "06 18 02800168 01 04 01 bb"}, "aa bb"},
        {Codec::Vp9, {"80 80"}, {}},
        {Codec::H264, {"78 0002 6701 0002 6802"}, "00000001 6701 00000001 6802"},
        {Codec::H264, {"7c85 aa", "7c05 bb", "7c45 cc"}, "00000001 65 aabbcc"},
        {Codec::H264, {"7c85 aa"}, {}},
        {Codec::H264, {"78 0009 6701"}, {}},
        {Codec::H264, {"79 0000 00"}, {}},
        {Codec::Av1, {"60 02 0811 30aa", "90 bb"}, "1200 0a01 11 3202 aabb"},
        {Codec::Av1, {"20 01 10 30aa"}, "1200 3201 aa"},
        {Codec::Av1, {"90 30aa"}, {}},
        {Codec::Av1, {"00 05 30aa"}, {}},
        {Codec::Av1, {"10 34"}, {}},
    };
    for (const auto& [codec, texts, expected] : cases) {
        std::vector<Bytes> payloads;
        std::ranges::transform(texts, std::back_inserter(payloads), hex);
        EXPECT_EQ(unwrap(codec, payloads), expected.transform(hex)) << texts.front();
    }
}

// The standard library's own assertions turn any stray index into a crash.
TEST(Parsers, SurviveDamagedInput) {
    const rtc::Description description{
        .ice = {"user", "password"},
        .fingerprint = "sha-256 AA",
        .video = rtc::VideoSection{.mid = "0", .formats = {capability(Codec::H264)}, .extensions = {{1, "urn:x"}}},
        .candidates = {{"1", 1, *SocketAddr::parse("10.0.0.1:5000")}}};
    const std::vector<uint16_t> sequences{1, 2, 40};
    const Bytes seeds[] = {rtc::write_description(description), rtc::write_rtp({.extensions = {{1, "ab"}, {2, "c"}}}),
                           rtc::write_nack(1, 2, sequences),    rtc::write_channel_open("label"),
                           hex("06 18 02800168 01 04 01 bb"),   hex("60 02 0811 30aa"),
                           hex("78 0002 6701 0002 6802")};
    ASSERT_TRUE(rtc::read_description(seeds[0]));

    std::minstd_rand random;
    for (int round = 0; round < 20'000; ++round) {
        Bytes input = seeds[round % std::size(seeds)];
        for (int change = 0; change < 2; ++change) input[random() % input.size()] = static_cast<char>(random());
        input.erase(random() % input.size(), random() % 24);

        if (const auto read = rtc::read_description(input)) rtc::write_description(*read);
        rtc::parse_rtp(input);
        rtc::parse_nacks(input, 2);
        rtc::parse_channel_control(input);
        for (const CodecInfo& codec : all_codecs()) {
            unwrap(codec.codec, {input, input});
            codec.packetize({.data = input}, 16);
        }
    }
}

}  // namespace
