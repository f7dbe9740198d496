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

}  // namespace
}  // namespace prask
