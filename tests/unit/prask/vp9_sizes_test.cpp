// That every VP9 frame of a packet that states a size is seen, and held to the decoder's limit, before the library
// is given any of it; and that the pictures its reference slots hold are followed.
#include <gmock/gmock.h>

#include <variant>

#include "prask/decode/decoder.h"
#include "prask/decode/vp9_headers.h"
#include "prask/encode/encoder.h"
#include "studio/resizing_streams.h"
#include "support/support.h"

namespace prask {

void PrintTo(const Size& size, std::ostream* out) {
    *out << size.width << "x" << size.height;
}

namespace {

using support::error_of;
using support::must;
using testing::HasSubstr;

/// Writes fields as a VP9 header holds them, from the highest bit on.
class Header {
public:
    Header& put(std::uint32_t value, int count) {
        while (count-- > 0) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() = static_cast<char>(bytes_.back() | (value >> count & 1) << (7 - used_ % 8));
            used_ += 1;
        }
        return *this;
    }

    /// The frame marker, the profile and the flags that every frame begins with.
    static Header start(int profile, bool key, bool shown, bool error_resilient) {
        Header header;
        header.put(2, 2).put(profile & 1, 1).put(profile >> 1, 1);
        if (profile == 3) header.put(0, 1);
        return header.put(0, 1).put(key ? 0 : 1, 1).put(shown, 1).put(error_resilient, 1);
    }

    Header& sync() { return put(0x49, 8).put(0x83, 8).put(0x42, 8); }
    Header& size(int width, int height) { return put(width - 1, 16).put(height - 1, 16); }
    /// As a frame that takes the references in slots 0, 1 and 2, forward.
    Header& references() { return put(0xff, 8).put(0, 4).put(2, 4).put(4, 4); }

    /// With the rest of a frame, which the reading must not need.
    std::string frame() const { return bytes_ + std::string(64, '\x5a'); }
    std::size_t bytes() const { return bytes_.size(); }

private:
    std::string bytes_;
    int used_ = 0;
};

TEST(Vp9Headers, EachKindOfFrameThatStatesASizeIsRead) {
    const auto key = [](int profile) { return Header::start(profile, true, true, false).sync(); };
    const auto hidden = [](int profile) { return Header::start(profile, false, false, false); };
    const auto inter = [](bool error_resilient) {
        Header header = Header::start(0, false, true, error_resilient);
        if (!error_resilient) header.put(0, 2);
        return header.references();
    };
    const Size ours{8192, 4608};
    const struct {
        const char* kind;
        Header header;
        std::optional<Size> stated;
    } cases[] = {
        {"key frame, 4:2:0", key(0).put(1, 3).put(0, 1).size(640, 360), Size{640, 360}},
        {"key frame, 4:4:4", key(1).put(1, 3).put(1, 1).put(0, 3).size(640, 360), Size{640, 360}},
        {"key frame, RGB", key(1).put(7, 3).put(0, 1).size(16384, 16384), Size{16384, 16384}},
        {"key frame, 10 bits", key(2).put(1, 1).put(2, 3).put(0, 1).size(3, 5), Size{3, 5}},
        {"key frame, 12 bits 4:4:4", key(3).put(1, 1).put(2, 3).put(0, 1).put(0, 3).size(7, 9), Size{7, 9}},
        {"intra-only frame", hidden(0).put(1, 1).put(0, 2).sync().put(0x01, 8).size(8192, 8192), Size{8192, 8192}},
        {"intra-only frame, 4:4:4",
         hidden(1).put(1, 1).put(0, 2).sync().put(2, 3).put(0, 1).put(0, 3).put(0x80, 8).size(65536, 65536),
         Size{65536, 65536}},
        {"hidden inter frame", hidden(0).put(0, 1).put(0, 2).references().put(0, 3).size(12288, 12288),
         Size{12288, 12288}},
        {"inter frame", inter(false).put(0, 3).size(ours.width, ours.height), ours},
        {"inter frame that resets nothing", inter(true).put(0, 3).size(ours.width, ours.height), ours},
        {"inter frame of its first reference's size", inter(false).put(1, 1).size(16384, 16384), std::nullopt},
        {"inter frame of its last reference's size", inter(true).put(1, 3).size(16384, 16384), std::nullopt},
        {"frame shown again", Header::start(0, false, true, false).put(0, 3), std::nullopt},
        {"unknown profile", Header::start(3, true, true, false).put(1, 20), std::nullopt},
        {"key frame without its sync code", Header::start(0, true, true, false).put(0x498343, 24).size(9, 9),
         std::nullopt},
        {"no frame marker", Header().put(1, 2).put(0, 6).sync().put(0, 4).size(64, 64), std::nullopt},
    };
    for (const auto& [kind, header, stated] : cases) {
        const std::string frame = header.frame();
        EXPECT_EQ(vp9::stated_size(frame), stated) << kind;
        if (!stated) continue;
        // One that ends before its size says nothing: the decoder refuses it.
        for (std::size_t length = 0; length < header.bytes() - 1; ++length) {
            EXPECT_EQ(vp9::stated_size(frame.substr(0, length)), std::nullopt) << kind << ", " << length << " bytes";
        }
    }
}

TEST(Vp9Headers, AnIndexAtTheEndOfAPacketListsItsFrames) {
    const std::string first = "first frame", second(300, 's');
    const auto packet = [](std::string frames, std::initializer_list<int> index) {
        for (const int byte : index) frames.push_back(static_cast<char>(byte));
        return frames;
    };
    using Frames = std::vector<std::string_view>;
    const struct {
        const char* kind;
        std::string packet;
        std::optional<Frames> frames;
    } cases[] = {
        {"no index", first, Frames{first}},
        {"one byte for each length", packet(first + "ab", {0xc1, 11, 2, 0xc1}), Frames{first, "ab"}},
        {"two bytes", packet(first + second, {0xc9, 11, 0, 44, 1, 0xc9}), Frames{first, second}},
        {"a short frame before the index", packet(first, {0xc0, 5, 0xc0}), Frames{"first"}},
        {"the index alone", packet("", {0xc0, 0, 0xc0}), Frames{""}},
        {"no marker before it", packet(first, {0xc2, 5, 0xc0}), std::nullopt},
        {"too short for its index", packet("", {0xdf}), std::nullopt},
        {"a frame past the end", packet(first, {0xc1, 5, 12, 0xc1}), std::nullopt},
    };
    for (const auto& [kind, bytes, frames] : cases) EXPECT_EQ(vp9::frames_of(bytes), frames) << kind;

    const std::string alone = vp9::indexed_alone(second + packet("", {0xc0, 0, 0xc0}));
    EXPECT_EQ(vp9::frames_of(alone), Frames{std::string_view(alone).substr(0, 303)});
}

vadro::VideoFrame packet_of(std::string data) {
    vadro::VideoFrame frame;
    mutable_encoded_frames(frame, CodecFormat::VP9).add_frames()->set_data(std::move(data));
    return frame;
}

Size shown(Decoder& decoder, const std::string& data) {
    ImageRgb image;
    must(decoder.handle_video_frame(packet_of(data), image));
    return {image.w, image.h};
}

std::string superframe(std::initializer_list<std::string_view> frames) {
    constexpr char MARKER = '\xc8';  // Two bytes for each length.
    std::string packet, index(1, static_cast<char>(MARKER + frames.size() - 1));
    for (const std::string_view frame : frames) {
        packet += frame;
        index += {static_cast<char>(frame.size() & 0xff), static_cast<char>(frame.size() >> 8)};
    }
    return packet + index + index[0];
}

TEST(Vp9Sizes, AnInterFrameThatStatesASizeIsHeldToTheLimitAloneOrInAPacket) {
    constexpr Size SMALL{320, 240}, LARGE{1280, 960};
    studio::Vp9Stream stream(LARGE);
    stream.next(LARGE);
    stream.next({640, 480}, true);
    const std::string small = stream.next(SMALL, true);
    // Every reference is of the small size, so the frame must state its own.
    const std::string large = stream.next(LARGE);

    studio::Vp9Stream other(SMALL);
    const std::string key = other.next(SMALL);
    const std::string after_key = other.next(SMALL);
    EXPECT_EQ(stated_pixels(packet_of(small)), SMALL.pixels());
    EXPECT_EQ(stated_pixels(packet_of(large)), LARGE.pixels());
    EXPECT_EQ(stated_pixels(packet_of(after_key)), 0);

    const struct {
        const char* kind;
        std::string packet;
        std::int64_t stated;
    } cases[] = {
        {"alone", large, LARGE.pixels()},
        {"shown after a key frame", superframe({key, large}), LARGE.pixels()},
        {"before a key frame", superframe({large, key}), LARGE.pixels()},
    };
    for (const auto& [kind, packet, stated] : cases) {
        EXPECT_EQ(stated_pixels(packet_of(packet)), stated) << kind;
        Decoder decoder(CodecFormat::VP9);
        EXPECT_EQ(shown(decoder, key), SMALL) << kind;
        decoder.limit_pixels(LARGE.pixels() - 1);
        ImageRgb image;
        EXPECT_THAT(error_of(decoder.handle_video_frame(packet_of(packet), image)),
                    HasSubstr("unsupported picture size"))
            << kind;
        EXPECT_TRUE(image.raw.empty()) << kind;
        decoder.limit_pixels(LARGE.pixels());
        EXPECT_NE(shown(decoder, packet), Size{}) << kind;
    }
}

TEST(Vp9Sizes, APictureOfMoreThan8BitsIsRefusedBeforeItIsDecoded) {
    studio::Vp9Stream stream({64, 64}, true);
    Decoder decoder(CodecFormat::VP9);
    ImageRgb image;
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(error_of(decoder.handle_video_frame(packet_of(stream.next({64, 64})), image)),
                  "unsupported pixfmt: more than 8 bits");
    }
    // Those of profile 3 are so too.
    EXPECT_TRUE(vp9::deep_samples(Header::start(3, true, true, false).frame()));
    EXPECT_FALSE(vp9::deep_samples(Header::start(1, true, true, false).frame()));
}

TEST(Vp9Sizes, AHostThatChangesItsSizeWithoutAKeyFrameIsShown) {
    studio::Vp9Stream stream({640, 480});
    Decoder decoder(CodecFormat::VP9);
    decoder.limit_pixels(640 * 480);
    EXPECT_EQ(shown(decoder, stream.next({640, 480})), Size(640, 480));
    EXPECT_EQ(shown(decoder, stream.next({640, 480})), Size(640, 480));
    const std::string smaller = stream.next({320, 180});
    EXPECT_EQ(stated_pixels(packet_of(smaller)), 320 * 180);
    EXPECT_EQ(shown(decoder, smaller), Size(320, 180));
    EXPECT_EQ(shown(decoder, stream.next({320, 180})), Size(320, 180));
    EXPECT_EQ(shown(decoder, stream.next({640, 480})), Size(640, 480));
}

TEST(Vp9Sizes, NoFrameAfterTheEndOfTheFirstIsDecodedWithoutAnIndex) {
    studio::Vp9Stream stream({1280, 960});
    const std::string key = stream.next({1280, 960});
    const std::string smaller = stream.next({640, 480});
    Decoder decoder(CodecFormat::VP9);
    EXPECT_EQ(stated_pixels(packet_of(key + smaller)), 1280 * 960);
    EXPECT_EQ(shown(decoder, key + smaller), Size(1280, 960));
}

/// Frames of profile 0 that say what they do with the reference slots.
std::string key_frame(Size size) {
    return Header::start(0, true, true, false).sync().put(1, 3).put(0, 1).size(size.width, size.height).frame();
}

std::string intra_only(unsigned slots, Size size) {
    return Header::start(0, false, false, false)
        .put(1, 1)
        .put(0, 2)
        .sync()
        .put(slots, 8)
        .size(size.width, size.height)
        .frame();
}

/// Of its own size, or of the size of the slot that its first reference names.
std::string inter(unsigned slots, std::variant<Size, int> size = Size{64, 64}) {
    Header header = Header::start(0, false, true, false).put(0, 2).put(slots, 8);
    const int first = std::holds_alternative<int>(size) ? std::get<int>(size) : 0;
    header.put(first, 3).put(0, 1).put(1, 3).put(0, 1).put(2, 3).put(0, 1);
    if (const Size* own = std::get_if<Size>(&size)) return header.put(0, 3).size(own->width, own->height).frame();
    return header.put(1, 1).frame();
}

std::string shown_again(int slot) {
    return Header().put(2, 2).put(0, 2).put(1, 1).put(slot, 3).frame();
}

TEST(Vp9Slots, TheDistinctPicturesThatTheSlotsHoldAreFollowedThroughEachFramesHeader) {
    constexpr Size SMALL{64, 64}, LARGE{1280, 720};
    using Packets = std::vector<std::string>;
    const struct {
        const char* kind;
        Packets packets;
        std::vector<int> most;  ///< At once, for each packet.
        std::int64_t largest;   ///< After them.
    } cases[] = {
        {"a key frame fills all eight with one", {key_frame(SMALL)}, {1}, SMALL.pixels()},
        {"inter frames that each fill another slot",
         {key_frame(SMALL), inter(1 << 1), inter(1 << 2), inter(1 << 3), inter(1 << 4), inter(1 << 5), inter(1 << 6),
          inter(1 << 7), inter(1 << 0)},
         {1, 2, 3, 4, 5, 6, 7, 8, 8},
         SMALL.pixels()},
        {"an honest stream, which replaces the last and now and then the golden",
         {key_frame(SMALL), inter(0x01), inter(0x01), inter(0x03), inter(0x01), inter(0x03)},
         {1, 2, 2, 2, 3, 3},
         SMALL.pixels()},
        {"a frame shown again, or one that fills no slot, leaves them",
         {key_frame(SMALL), inter(0x02), shown_again(1), inter(0), inter(0, LARGE)},
         {1, 2, 2, 2, 2},
         SMALL.pixels()},
        {"intra-only frames fill the slots they name",
         {key_frame(SMALL), intra_only(0x0c, LARGE), intra_only(0x30, SMALL)},
         {1, 2, 3},
         LARGE.pixels()},
        {"a frame that takes a reference's size is of that size",
         {key_frame(SMALL), intra_only(0x02, LARGE), inter(0xfd, 1), intra_only(0x02, SMALL)},
         {1, 2, 2, 2},
         LARGE.pixels()},
        {"a key frame of another size replaces them all",
         {intra_only(0x0f, LARGE), key_frame(SMALL)},
         {1, 1},
         SMALL.pixels()},
        {"a superframe counts the most that its frames hold at once",
         {key_frame(SMALL), superframe({inter(0x02), inter(0x04), inter(0x08), key_frame(SMALL), inter(0x01)})},
         {1, 4},
         SMALL.pixels()},
        {"a frame cut short, or one behind an index that the decoder refuses, fills nothing",
         {key_frame(SMALL), inter(0x02).substr(0, 2), inter(0x02) + std::string("\xc1\xff\xff\xc1", 4)},
         {1, 1, 1},
         SMALL.pixels()},
    };
    for (const auto& [kind, packets, most, largest] : cases) {
        vp9::ReferenceSlots slots;
        std::vector<int> held;
        for (const std::string& packet : packets) {
            held.push_back(slots.take(packet));
            slots.settle(true);
        }
        EXPECT_EQ(held, most) << kind;
        EXPECT_EQ(slots.largest(), largest) << kind;
    }
}

TEST(Vp9Slots, WhatADecoderThatRefusedAFrameMayStillHoldCountsUntilAFrameFillsEverySlot) {
    vp9::ReferenceSlots slots;
    for (const std::string& packet : {key_frame({64, 64}), inter(0x02), inter(0x04)}) slots.take(packet);
    slots.settle(true);
    ASSERT_EQ(slots.held(), 3);

    // Refused, the key frame leaves the decoder with the three it had.
    EXPECT_EQ(slots.take(key_frame({64, 64})), 3);
    slots.settle(false);
    EXPECT_EQ(slots.held(), 4);
    EXPECT_EQ(slots.take(inter(0x08)), 5);
    slots.settle(true);
    EXPECT_EQ(slots.take(key_frame({64, 64})), 5);
    slots.settle(true);
    EXPECT_EQ(slots.held(), 1);

    // However many are refused, the decoder holds eight at most.
    for (unsigned slot = 0; slot < 8; ++slot) slots.take(inter(1U << slot));
    slots.settle(true);
    for (int refused = 0; refused < 3; ++refused) {
        slots.take(superframe({inter(0x01), inter(0x01)}));
        slots.settle(false);
    }
    EXPECT_EQ(slots.held(), 8);
}

TEST(Vp9Slots, TheStreamsOfOurHostsFillThreeSlotsAtMost) {
    constexpr Size SIZE{320, 240};
    const auto encoder = must(Encoder::create({.codec = CodecFormat::VP9, .size = SIZE}, /*i444=*/false));
    std::vector<std::uint8_t> picture(1 << 20, 128);
    vp9::ReferenceSlots slots;
    int most = 0;
    for (int index = 0; index < 120; ++index) {
        picture[index % SIZE.pixels()] = 255;
        const vadro::VideoFrame frame = must(encoder->encode_to_message(Yuv{picture}, index * 33));
        most = std::max(most, vp9_pictures_held(slots, frame));
        slots.settle(true);
    }
    EXPECT_LE(most, 3);
}

}  // namespace
}  // namespace prask
