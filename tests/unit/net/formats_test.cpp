// The rules that need no socket: frames, seals, address texts and compression.
#include "outside.h"
#include "rt/text.h"
#include "vadro_common/built_in.h"
#include "vadro_common/compress.h"
#include "vadro_common/net/websocket/frame.h"

namespace vadro_common {
namespace {

TEST(BytesCodec, WritesTheShortestHeader) {
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "00"},
        {63, "fc"},
        {64, "0101"},
        {100, "9101"},
        {16'383, "fdff"},
        {16'384, "020001"},
        {0x3FFFFF, "feffff"},
        {0x400000, "03000001"},
        {0x3FFFFFFF, "ffffffff"},
    };
    for (const auto& [length, header] : cases) EXPECT_EQ(rt::to_hex(must(BytesCodec{}.header(length))), header);
    EXPECT_EQ(error_of(BytesCodec{}.header(0x40000000)), "Overflow");
}

TEST(BytesCodec, DecodesOnlyWholeFramesWithinTheLimit) {
    const BytesCodec codec{.max_packet_length = 3};
    const auto padded = *rt::from_hex("0e0000") + "abc";
    for (std::size_t cut = 0; cut < padded.size(); ++cut) EXPECT_FALSE(must(codec.decode(padded.substr(0, cut))));

    Bytes two = padded;
    must(codec.encode("next", two));
    const auto first = must(codec.decode(two)).value();
    EXPECT_EQ(first.payload, "abc");
    EXPECT_EQ(error_of(codec.decode(two.substr(first.length, 1))), "Too big packet");
}

// The sealed forms were computed with PyNaCl and hashlib.
TEST(Encrypt, MatchesAnotherImplementation) {
    const auto key = *crypto::from_bytes<crypto::Key>(Bytes(32, 7));
    Encrypt shared(key);
    EXPECT_EQ(rt::to_hex(shared.enc("hello")), "27a9ca91dd65834b1bb12ba9d3a882dc4d0efb2488");
    EXPECT_EQ(rt::to_hex(shared.enc("")), "db4a83df3b9c8226fa08da7909eb16a3");

    const Bytes controller_key(32, 'c');
    const Bytes host_key(32, 'h');
    const KeyExchangeTranscript transcript{controller_key, host_key, 3, 1};
    auto controller = must(Encrypt::new_split(key, Role::Initiator, transcript));
    auto host = must(Encrypt::new_split(key, Role::Responder, transcript));
    const auto from_controller = controller.enc("hello");
    EXPECT_EQ(rt::to_hex(from_controller), "cc33a0a6dfcd6cd260dc6ae22a05bfc6a7cc140bc3");
    EXPECT_EQ(rt::to_hex(host.enc("hello")), "3fba470850025e58502c609ecc0516ae5f9db8b926");
    EXPECT_EQ(must(host.dec(from_controller)), "hello");
    EXPECT_EQ(error_of(controller.dec(from_controller)), "decryption error") << "a reflected packet must not open";
}

TEST(WebSocketFrame, RefusesWhatAServerMustNotSend) {
    const std::pair<std::string, std::string> cases[] = {
        {"c200", "Reserved bits"},
        {"8300", "Unknown opcode"},
        {"8280", "Masked frame"},
        {"0900", "Control frame"},
        {"897e", "Control frame"},
        {"827e0401", "Frame too long"},
        {"827fffffffffffffffff", "Frame too long"},
    };
    for (const auto& [frame, error] : cases) {
        EXPECT_THAT(error_of(websocket::decode_frame(*rt::from_hex(frame), 1024)), StartsWith(error)) << frame;
    }
}

TEST(AddressRules, CompleteChangeAndSplitPorts) {
    const struct {
        std::string text, completed, increased;
        std::optional<HostPort> split;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4:7", "1.2.3.4", {}},
        {"", ":7", "", {}},
        {"fe80::1", "[fe80::1]:7", "fe80::1", {}},
        {"::1", "::1", "::1", {}},
        {"[fe80::1]:5", "[fe80::1]:5", "[fe80::1]:9", HostPort{"[fe80::1]", 5}},
        {"host:+5", "host:+5", "host:9", HostPort{"host", 5}},
        {"db:8080", "db:8080", "db:8084", HostPort{"db", 8080}},
        {"host:2147483647", "host:2147483647", "host:2147483651", HostPort{"host", 2147483647}},
        {"host:0", "host:0", "host:0", {}},
        {"host:x", "host:x", "host:x", {}},
        {"x:y:1", "x:y:1", "x:y:1", {}},
    };
    for (const auto& expected : cases) {
        EXPECT_EQ(check_port(expected.text, 7), expected.completed);
        EXPECT_EQ(increase_port(expected.text, 4), expected.increased);
        EXPECT_EQ(split_host_port(expected.text), expected.split) << expected.text;
    }
}

TEST(AddressRules, TellAddressesFromIds) {
    for (const auto* text : {"192.168.1.1", "192.168.1.1:21118", "fe80::1", "[fe80::1]:1", "Example.COM:21118"}) {
        EXPECT_TRUE(is_direct_ip_access(text)) << text;
    }
    for (const auto* text :
         {"256.1.1.1", "1.2.3.4\n", "example.com", "123456789", "db:8080", "[db:80]:1", "[::1]:80"}) {
        EXPECT_FALSE(is_direct_ip_access(text)) << text;
    }
}

TEST(AddressRules, TranslateBetweenFamilies) {
    const auto as_v4 = [](const char* text) { return try_into_v4(*SocketAddr::parse(text)).to_string(); };
    EXPECT_EQ(as_v4("[::ffff:10.0.0.1]:80"), "10.0.0.1:80");
    EXPECT_EQ(as_v4("[::10.0.0.1]:80"), "10.0.0.1:80");
    EXPECT_EQ(as_v4("[::1]:80"), "[::1]:80");
    EXPECT_EQ(as_v4("[2001:db8::1]:80"), "[2001:db8::1]:80");

    EXPECT_EQ(ipv4_to_ipv6("1.2.3.4:5", false), fmt::format("1.2.3.4.{}:5", built_in::WILDCARD_DNS_DOMAIN));
    EXPECT_EQ(ipv4_to_ipv6("1.2.3.4:5", true), "1.2.3.4:5");
    EXPECT_EQ(ipv4_to_ipv6("host:5", false), "host:5");
}

TEST(Compress, RoundTripsAndReportsDamage) {
    for (const auto& data : {Bytes(), crypto::random_bytes(100'000), Bytes(1 << 20, 'x')}) {
        const auto frame = compress(data);
        EXPECT_TRUE(must(try_decompress(frame)) == data);
        EXPECT_TRUE(must(try_decompress(frame + frame)) == data + data);
        for (const auto& damaged : {frame.substr(0, frame.size() - 1), frame + "junk", "junk" + frame, Bytes()}) {
            EXPECT_FALSE(try_decompress(damaged));
            EXPECT_EQ(decompress(damaged), "");
        }
    }
}

TEST(Compress, StopsAtTheSizeLimit) {
    Bytes frames;
    const auto megabyte = compress(Bytes(1 << 20, '\0'));
    for (std::size_t size = 0; size < MAX_DECOMPRESSED_SIZE; size += 1 << 20) frames += megabyte;
    EXPECT_EQ(decompress(frames).size(), MAX_DECOMPRESSED_SIZE);
    EXPECT_EQ(error_of(try_decompress(frames + compress("x"))), "decompressed data exceeds size limit");

    // A caller's own limit holds to the byte, whatever the frame declares.
    EXPECT_EQ(must(try_decompress(megabyte, 1 << 20)).size(), std::size_t{1} << 20);
    EXPECT_EQ(error_of(try_decompress(megabyte, (1 << 20) - 1)), "decompressed data exceeds size limit");
}

}  // namespace
}  // namespace vadro_common
