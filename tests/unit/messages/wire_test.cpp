#include "vadro_common/wire.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/message.h"
#include "hex.h"
#include "vadro_common/kx_params.h"
#include "vadro_common/rendezvous.h"

namespace vadro_common {
namespace {

namespace pb = google::protobuf;
using Field = pb::FieldDescriptor;

std::unique_ptr<pb::Message> make(const pb::Descriptor* type) {
    return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

std::unique_ptr<pb::Message> make(const std::string& type) {
    return make(pb::DescriptorPool::generated_pool()->FindMessageTypeByName("vadro." + type));
}

/// Gives random values, leaning to the extremes, to every plain field of a message and to one member of its oneof.
class Filler {
public:
    void fill(pb::Message& message, const Field* member = nullptr) {
        const auto& type = *message.GetDescriptor();
        if (member == nullptr && type.oneof_decl_count() > 0) {
            member = type.oneof_decl(0)->field(static_cast<int>(below(type.oneof_decl(0)->field_count())));
        }
        for (int index = 0; index < type.field_count(); ++index) {
            const Field* field = type.field(index);
            if (field->containing_oneof() != nullptr && field != member) continue;
            for (auto count = field->is_repeated() ? below(4) : 1; count > 0; --count) add(message, field);
        }
    }

    std::size_t below(std::size_t limit) { return random_() % limit; }

private:
    std::uint64_t number() {
        const std::uint64_t magnitude = random_() >> below(64);
        return below(2) == 0 ? magnitude : ~magnitude;
    }

    std::string text(const Field& field) {
        return std::string(below(200), 'a') + (field.type() == Field::TYPE_BYTES ? Bytes("\0\xFF", 2) : "é€😀");
    }

    void add(pb::Message& message, const Field* field) {
        using R = pb::Reflection;
        const R& reflection = *message.GetReflection();
        const auto put = [&]<class T>(void (R::*set)(pb::Message*, const Field*, T) const, auto add, auto value) {
            (reflection.*(field->is_repeated() ? add : set))(&message, field, static_cast<T>(value));
        };
        switch (field->cpp_type()) {
            case Field::CPPTYPE_INT32: return put(&R::SetInt32, &R::AddInt32, number());
            case Field::CPPTYPE_INT64: return put(&R::SetInt64, &R::AddInt64, number());
            case Field::CPPTYPE_UINT32: return put(&R::SetUInt32, &R::AddUInt32, number());
            case Field::CPPTYPE_UINT64: return put(&R::SetUInt64, &R::AddUInt64, number());
            case Field::CPPTYPE_ENUM: return put(&R::SetEnumValue, &R::AddEnumValue, number());
            case Field::CPPTYPE_BOOL: return put(&R::SetBool, &R::AddBool, below(2));
            case Field::CPPTYPE_FLOAT: return put(&R::SetFloat, &R::AddFloat, number());
            case Field::CPPTYPE_DOUBLE: return put(&R::SetDouble, &R::AddDouble, number());
            case Field::CPPTYPE_STRING: return put(&R::SetString, &R::AddString, text(*field));
            case Field::CPPTYPE_MESSAGE:
                return fill(field->is_repeated() ? *reflection.AddMessage(&message, field)
                                                 : *reflection.MutableMessage(&message, field));
        }
    }

    std::mt19937_64 random_{1};
};

void expect_both_runtimes_agree(const pb::Message& message) {
    const Bytes ours = write_to_bytes(message);
    EXPECT_EQ(ours.size(), compute_size(message));
    EXPECT_EQ(ours.size(), message.ByteSizeLong());

    const auto read_by_stock = make(message.GetDescriptor());
    ASSERT_TRUE(read_by_stock->ParseFromString(ours));
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(message, *read_by_stock));

    const auto read_by_us = make(message.GetDescriptor());
    ASSERT_TRUE(merge_from_bytes(message.SerializeAsString(), *read_by_us));
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(message, *read_by_us));
}

TEST(Wire, EveryFieldOfBothSchemasCrossesToTheStockRuntimeAndBack) {
    Filler filler;
    for (const auto* file : {vadro::Message::descriptor()->file(), vadro::RendezvousMessage::descriptor()->file()}) {
        for (int type_index = 0; type_index < file->message_type_count(); ++type_index) {
            const pb::Descriptor* type = file->message_type(type_index);
            for (int index = 0; index < type->field_count(); ++index) {
                SCOPED_TRACE(type->field(index)->full_name());
                const auto message = make(type);
                filler.fill(*message, type->field(index));
                expect_both_runtimes_agree(*message);
            }
        }
    }
}

TEST(Wire, WritesTheBytesThatPeersExpect) {
    const struct {
        const char *type, *text, *bytes;
    } cases[] = {
        {"Message", "", ""},
        {"Message", "cursor_id: 0", "70 00"},
        {"Message", "signed_id {}", "1A 00"},
        {"LoginRequest", "terminal {} trusted_device_v2_supported: true", "98 01 01 82 01 00"},
        {"LoginResponse", "error: ''", "0A 00"},
        {"Features", "input_fence_frame: true", "C0 39 01"},
        {"DisplayInfo", "scale: -0.0", ""},
        {"DisplayInfo", "scale: 2", "49 00 00 00 00 00 00 00 40"},
        {"VideoFrame", "vp9s {} display: 3 serial: 7", "70 03 C0 39 07 32 00"},
        {"CaptureDisplays", "add: -1 set: [0, 1]", "0A 0A FF FF FF FF FF FF FF FF FF 01 1A 02 00 01"},
        {"MouseEvent", "mask: 9 x: -1 y: 2 modifiers: [Shift, Control]", "08 09 10 01 18 04 22 02 1D 04"},
        {"Clipboard", "format: Text content: 'abc'", "12 03 61 62 63"},
        {"FileDirectory", "entries {} entries {}", "1A 00 1A 00"},
        {"Misc", "request_keyframe: 0", "A8 38 00"},
        {"BackNotification", "privacy_mode_state: PrvStateUnknown details: 'x'", "1A 01 78 08 00"},
        {"PortForwardWindowUpdate", "add: 4294967295", "10 FF FF FF FF 0F"},
        {"RendezvousMessage", "register_peer { id: '123' }", "32 05 0A 03 31 32 33"},
        {"RendezvousMessage", "punch_hole_response { failure: OFFLINE is_local: false }", "5A 04 18 02 30 00"},
        {"RendezvousMessage", "relay_response { id: 'ab' refuse_reason: 'x' }", "9A 01 07 32 01 78 22 02 61 62"},
        {"TestNatResponse", "cu {}", "12 00"},
    };
    for (const auto& [type, text, bytes] : cases) {
        const auto message = make(type);
        ASSERT_TRUE(pb::TextFormat::ParseFromString(text, message.get())) << text;
        EXPECT_EQ(to_dump(write_to_bytes(*message)), bytes) << type << " " << text;
    }
}

TEST(Wire, ReadsByTheRulesOfTheProtocol) {
    const struct {
        const char *rule, *type, *received, *written_back;
    } cases[] = {
        {"the last member wins", "Message", "4A 03 0A 01 73 2A 02 08 01", "2A 02 08 01"},
        {"a member is replaced whole", "Message", "3A 03 0A 01 61 3A 03 22 01 62", "3A 03 22 01 62"},
        {"a sub-message is replaced whole", "DisplayResolution", "12 02 08 01 12 02 10 02", "12 02 10 02"},
        {"a later default wins too", "Resolution", "08 05 08 00", ""},
        {"packed and single elements mix", "CaptureDisplays", "18 01 1A 02 02 03 18 04", "1A 04 01 02 03 04"},
        {"an unnamed enum value stays", "OptionMessage", "08 4D", "08 4D"},
        {"any number but 0 is true", "RGB", "08 80 80 80 80 80 80 80 80 80 01", "08 01"},
        {"a padded varint is fine", "AudioFormat", "88 00 81 80 80 80 00", "08 01"},
        {"unknown fields go last", "Hash", "B8 3E 05 12 01 63", "12 01 63 B8 3E 05"},
        {"the wrong wire type is unknown", "RendezvousMessage", "30 05 3A 00", "3A 00 30 05"},
        {"unknown fields go by number, then kind", "Hash",
         "1A 01 FF 20 09 18 02 19 01 00 00 00 00 00 00 00 18 01 1D 07 00 00 00",
         "1D 07 00 00 00 19 01 00 00 00 00 00 00 00 18 02 18 01 1A 01 FF 20 09"},
        {"a group is dropped, whatever ends it", "Hash", "1B 0A 01 FF 23 24 3C 12 01 63", "12 01 63"},
    };
    for (const auto& [rule, type, received, written_back] : cases) {
        const auto message = make(type);
        ASSERT_TRUE(merge_from_bytes(from_dump(received), *message)) << rule;
        EXPECT_EQ(to_dump(write_to_bytes(*message)), written_back) << rule;
    }
}

TEST(Wire, RefusesMalformedPackets) {
    const struct {
        const char *fault, *type, *bytes;
    } cases[] = {
        {"cut in a tag", "Message", "80"},
        {"cut in a varint", "Message", "70 80"},
        {"cut in a double", "DisplayInfo", "49 00 00"},
        {"cut in a packed element", "CaptureDisplays", "0A 01 80 08 01"},
        {"cut in a group", "Hash", "1B 08 01"},
        {"length past the packet", "Hash", "0A 02 61"},
        {"length past the sub-message", "Message", "4A 03 0A 02 61 70 00"},
        {"length that would wrap", "Message", "4A FF FF FF FF FF FF FF FF FF 01"},
        {"six-byte string length", "Hash", "0A 80 80 80 80 80 00"},
        {"eleven-byte varint", "Message", "70 80 80 80 80 80 80 80 80 80 80 00"},
        {"uint64 of 2^64", "Message", "70 80 80 80 80 80 80 80 80 80 02"},
        {"uint32 of 2^32", "AudioFormat", "08 80 80 80 80 10"},
        {"sint32 of 2^32", "CursorPosition", "08 80 80 80 80 10"},
        {"int32 of 2^31", "Resolution", "08 80 80 80 80 08"},
        {"enum of 2^31", "OptionMessage", "08 80 80 80 80 08"},
        {"field number 0", "Hash", "00 00"},
        {"wire type 6", "Hash", "0E 00"},
        {"wire type 7", "Hash", "0F 00"},
        {"stray end of a group", "Hash", "1C"},
        {"not UTF-8", "Message", "4A 03 0A 01 FF"},
        {"a surrogate", "Hash", "0A 03 ED A0 80"},
    };
    for (const auto& [fault, type, bytes] : cases) {
        EXPECT_FALSE(merge_from_bytes(from_dump(bytes), *make(type))) << fault;
    }
}

TEST(Wire, LimitsNestingToAHundredLevels) {
    const auto groups = [](std::size_t depth) { return Bytes(depth, '\x0B') + Bytes(depth, '\x0C'); };
    EXPECT_TRUE(parse_from_bytes<vadro::Message>(groups(100)));
    EXPECT_FALSE(parse_from_bytes<vadro::Message>(groups(101)));
    EXPECT_FALSE(parse_from_bytes<vadro::Message>(groups(1'000'000)));
}

TEST(Wire, ADamagedPacketIsRefusedOrReadAsAValidOne) {
    Filler filler;
    int accepted = 0;
    for (int round = 0; round < 20'000; ++round) {
        vadro::Message original;
        filler.fill(original);
        Bytes bytes = write_to_bytes(original);
        for (auto hits = 1 + filler.below(3); hits > 0; --hits) {
            bytes[filler.below(bytes.size())] = static_cast<char>(filler.below(256));
        }
        if (filler.below(8) == 0) bytes.resize(filler.below(bytes.size()));

        const auto damaged = parse_from_bytes<vadro::Message>(bytes);
        if (!damaged) continue;
        ++accepted;
        const Bytes written = write_to_bytes(*damaged);
        const auto again = parse_from_bytes<vadro::Message>(written);
        ASSERT_TRUE(again) << to_dump(bytes);
        ASSERT_EQ(write_to_bytes(*again), written) << to_dump(bytes);
    }
    EXPECT_GT(accepted, 0);
}

TEST(Wire, AValueLongerThanItsBoundFailsThePacket) {
    const auto* service_id = vadro::TerminalOpened::descriptor()->FindFieldByName("service_id");
    const LengthBound bounds[] = {{service_id, 8}};
    const auto opened = [](const std::string& id) {
        vadro::Message message;
        message.mutable_terminal_response()->mutable_opened()->set_service_id(id);
        message.mutable_terminal_response()->mutable_opened()->set_message(std::string(100, 'm'));
        return write_to_bytes(message);
    };
    const auto read = parse_from_bytes<vadro::Message>(opened("12345678"), bounds);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->terminal_response().opened().service_id(), "12345678");
    const auto refused = parse_from_bytes<vadro::Message>(opened("123456789"), bounds);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid Message: a field is longer than its use allows");
    EXPECT_TRUE(parse_from_bytes<vadro::Message>(opened("123456789")));
}

TEST(Wire, AListLongerThanItsBoundFailsThePacketAsTooLarge) {
    const auto* displays = vadro::PeerInfo::descriptor()->FindFieldByName("displays");
    const auto* chosen = vadro::CaptureDisplays::descriptor()->FindFieldByName("set");
    const auto* service_id = vadro::TerminalOpened::descriptor()->FindFieldByName("service_id");
    const LengthBound bounds[] = {{displays, 2}, {chosen, 3}, {service_id, 4}};
    const auto peer_info = [](int count) {
        vadro::Message message;
        for (int i = 0; i < count; ++i) message.mutable_peer_info()->add_displays()->set_width(i + 1);
        return write_to_bytes(message);
    };
    const auto capture = [](int count) {
        vadro::Message message;
        for (int i = 0; i < count; ++i) message.mutable_misc()->mutable_capture_displays()->add_set(i);
        return write_to_bytes(message);
    };
    const auto opened = [](const std::string& id) {
        vadro::Message message;
        message.mutable_terminal_response()->mutable_opened()->set_service_id(id);
        return write_to_bytes(message);
    };
    const struct {
        Bytes packet;
        const char* fault;  // none when the packet is taken
    } cases[] = {
        {peer_info(2), nullptr},   {peer_info(3), "a field holds more entries than its use allows"},
        {capture(3), nullptr},     {capture(4), "a field holds more entries than its use allows"},
        {opened("1234"), nullptr}, {opened("12345"), "a field is longer than its use allows"},
    };
    for (const auto& [packet, fault] : cases) {
        const auto read = parse_from_bytes<vadro::Message>(packet, bounds);
        if (fault == nullptr) {
            EXPECT_TRUE(read) << to_dump(packet);
            continue;
        }
        ASSERT_FALSE(read) << to_dump(packet);
        EXPECT_EQ(read.error().message(), std::string("Invalid Message: ") + fault);
        EXPECT_TRUE(read.error().is(std::errc::value_too_large));
    }
    EXPECT_EQ(parse_from_bytes<vadro::Message>(peer_info(3))->peer_info().displays_size(), 3);

    // However they are spread, and whether or not this version knows their fields, the entries of a packet together.
    vadro::Message spread;
    spread.mutable_peer_info()->add_displays();
    spread.mutable_peer_info()->mutable_resolutions()->add_resolutions();
    spread.mutable_peer_info()->mutable_resolutions()->add_resolutions();
    const Bytes five = write_to_bytes(spread) + "\xC0\x3E\x01\xC0\x3E\x02";
    EXPECT_TRUE(parse_from_bytes<vadro::Message>(five, {}, 5));
    const auto past = parse_from_bytes<vadro::Message>(five, {}, 4);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "Invalid Message: it holds more entries than its use allows");
    EXPECT_TRUE(past.error().is(std::errc::value_too_large));

    // Any other fault is no matter of size.
    const auto broken = parse_from_bytes<vadro::Message>(peer_info(2).substr(0, 5), bounds);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().is(std::errc::value_too_large));
}

TEST(Wire, AFileNameThatIsNotUtf8DoesNotCostTheWholeListing) {
    vadro::FileDirectory listing;
    listing.add_entries()->set_name("caf\xE9");
    listing.add_entries()->set_name("tea");

    const auto received = parse_from_bytes<vadro::FileDirectory>(write_to_bytes(listing));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->entries(0).name(), "caf\uFFFD");
    EXPECT_EQ(received->entries(1).name(), "tea");
}

TEST(Wire, EncodingLeavesASharedMessageUntouched) {
    vadro::Message frame;
    frame.mutable_video_frame()->mutable_vp9s()->add_frames()->set_data(Bytes(300'000, 'v'));
    const Bytes expected = "header" + vadro::Message(frame).SerializeAsString();

    std::vector<std::jthread> connections;
    for (int count = 0; count < 4; ++count) {
        connections.emplace_back([&] {
            Bytes packet = "header";
            append_to_bytes(frame, packet);
            EXPECT_TRUE(packet == expected);
        });
    }
    connections.clear();
    EXPECT_EQ(frame.GetCachedSize(), 0);
}

TEST(KxParams, AreReadOnlyBehindTheirLabel) {
    const Bytes encoded = from_dump("0A 01 6B 10 01");
    const auto params = read_kx_params("qvex-params" + encoded);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->pk(), "k");
    EXPECT_EQ(params->version(), 1U);

    EXPECT_FALSE(read_kx_params(encoded));
    EXPECT_FALSE(read_kx_params("qvex-paramz" + encoded));
    EXPECT_FALSE(read_kx_params("qvex-params" + encoded + "\x80"));
}

}  // namespace
}  // namespace vadro_common
