#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "desktop/clipboard.h"
#include "desktop/clipboard_listener.h"
#include "desktop/clipboard_proto.h"
#include "desktop/clipboard_updater.h"
#include "platform/linux/x11/clipboard/targets.h"
#include "subscription.h"
#include "support/support.h"
#include "vadro_common/compress.h"
#include "witness.h"

namespace {

using namespace kelvoran::desktop;
using clipboard_listener::ClipboardEvent;
using support::eventually;
using vadro::Clipboard;

Clipboard entry(vadro::ClipboardFormat format, Bytes content, std::string special_name = {}) {
    Clipboard clipboard;
    clipboard.set_format(format);
    clipboard.set_content(std::move(content));
    clipboard.set_special_name(std::move(special_name));
    return clipboard;
}

Clipboard pixels(int width, int height, std::size_t bytes) {
    Clipboard clipboard = entry(vadro::ImageRgba, Bytes(bytes, 'x'));
    clipboard.set_width(width);
    clipboard.set_height(height);
    return clipboard;
}

Clipboard packed(vadro::ClipboardFormat format, const Bytes& content) {
    Clipboard clipboard = entry(format, vadro_common::compress(content));
    clipboard.set_compress(true);
    return clipboard;
}

Bytes content_of(const Clipboard& clipboard) {
    return clipboard.compress() ? vadro_common::decompress(clipboard.content()) : clipboard.content();
}

Bytes noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size, 0);
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

class ClipboardTest : public testing::Test {
protected:
    /// The writer and its thread live as long as the process, so their display must too.
    static void SetUpTestSuite() { [[maybe_unused]] static const auto& server = *new support::XServer; }

    /// Copies in another application.
    void copy(const Bytes& data, const std::string& target = "UTF8_STRING") {
        const auto file = folder / std::to_string(owners.size());
        std::ofstream(file) << data;
        owners.push_back(std::make_unique<support::Child>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, file}));
    }

    /// Copies a text of `length` bytes in an application that hands it out slowly until somebody else copies. Gives
    /// what it has said so far, once it has copied.
    std::function<std::string()> copy_slowly(std::size_t length) {
        const auto said = folder / fmt::format("said-{}", owners.size());
        const int output = open(said.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        owners.push_back(std::make_unique<support::Child>(
            std::vector<std::string>{test_program("slow_copy"), std::to_string(length)}, output));
        close(output);
        const auto read = [said] {
            std::stringstream text;
            text << std::ifstream(said).rdbuf();
            return text.str();
        };
        EXPECT_TRUE(eventually([&] { return read().contains("copied"); }));
        return read;
    }

    static Bytes paste(const std::string& target = "UTF8_STRING") {
        return support::run({"sh", "-c", "xclip -o -selection clipboard -t \"$0\" 2>/dev/null || true", target});
    }

    std::optional<vadro::Message> wait_for_copy() {
        std::optional<vadro::Message> message;
        EXPECT_TRUE(eventually([&] { return (message = check_clipboard(context)).has_value(); }));
        return message;
    }

    support::TempDir folder;
    std::vector<std::unique_ptr<support::Child>> owners;
    ClipboardContext context;
};

TEST_F(ClipboardTest, TextAndALargeImageTravelBothWaysWithoutAnEcho) {
    const Running running(kelvoran::server::new_clipboard_service());
    Subscription peer(running, 1);
    // The service starts listening a moment after the subscription.
    ASSERT_TRUE(eventually([&] {
        update_clipboard({entry(vadro::Text, "from the peer")}, ClipboardSide::Host);
        std::this_thread::sleep_for(100ms);
        return clipboard_listener::change_count() > 0;
    }));
    const auto changes = clipboard_listener::change_count();
    update_clipboard({entry(vadro::Text, "grüße, 世界")}, ClipboardSide::Host);
    ASSERT_TRUE(eventually([] { return paste() == "grüße, 世界"; }));
    // Else the service could hear of this write only once the next copy is there, and send that copy twice.
    ASSERT_TRUE(eventually([&] { return clipboard_listener::change_count() > changes; }));

    copy("from the höst");
    EXPECT_EQ(content_of(peer.next().multi_clipboards().clipboards().at(0)), "from the höst");

    const Bytes peers_image = noise(10 << 20, 1);
    const auto image_changes = clipboard_listener::change_count();
    update_clipboard({entry(vadro::ImagePng, peers_image)}, ClipboardSide::Host);
    ASSERT_TRUE(eventually([&] { return paste("image/png") == peers_image; }));
    ASSERT_TRUE(eventually([&] { return clipboard_listener::change_count() > image_changes; }));

    const Bytes hosts_image = noise(10 << 20, 2);
    copy(hosts_image, "image/png");
    const Clipboard sent = peer.next().multi_clipboards().clipboards().at(0);
    EXPECT_EQ(sent.format(), vadro::ImagePng) << content_of(sent).substr(0, 64);
    EXPECT_TRUE(sent.content() == hosts_image);
    EXPECT_FALSE(peer.has_more());
}

TEST_F(ClipboardTest, ACopyLongerThanAPeerTakesIsNotShared) {
    const Bytes image = noise(70 << 20, 3);
    copy(image, "image/png");
    ASSERT_TRUE(eventually([&] { return paste("image/png").size() == image.size(); }));
    EXPECT_FALSE(read_clipboard_message(context, OwnWrites::Include));
}

TEST_F(ClipboardTest, ACopyTooLargeToShareTakesTheOneBeforeItOffThePeersClipboard) {
    copy(noise(70 << 20, 4), "image/png");
    const auto message = wait_for_copy().value();
    ASSERT_EQ(message.multi_clipboards().clipboards_size(), 1);
    const Clipboard& sent = message.multi_clipboards().clipboards(0);
    EXPECT_EQ(std::tuple(sent.format(), sent.content(), sent.compress()), std::tuple(vadro::Text, "", false));
    EXPECT_EQ(
        get_msg_if_not_support_multi_clip("1.2.9", "Windows", message.multi_clipboards()).value().clipboard().format(),
        vadro::Text);

    // As a peer of this program takes it: the clipboard then offers an empty text, and no picture.
    update_clipboard({sent}, ClipboardSide::Client);
    ASSERT_TRUE(eventually([] { return paste("dyn.com.kelvoran.owner") == "\x02"; }));
    EXPECT_THAT(paste("TARGETS"),
                testing::AllOf(testing::HasSubstr("UTF8_STRING"), testing::Not(testing::HasSubstr("image/png"))));
    EXPECT_EQ(paste(), "");
}

TEST_F(ClipboardTest, ACopyIsSharedAsFarAsItsFormatsUnpackToWhatAPeerTakes) {
    using platform::ClipboardKind;
    const auto writer = support::must(platform::ClipboardWriter::open());
    const auto shared = [&](std::vector<platform::ClipboardEntry> entries) {
        support::must(writer->write(std::move(entries)));
        const auto message = read_clipboard_message(context, OwnWrites::Include);
        std::vector<Clipboard> clipboards;
        if (message) std::ranges::copy(message->multi_clipboards().clipboards(), std::back_inserter(clipboards));
        return clipboards;
    };
    // Each compresses to a few kilobytes: only the largest format stays here, and what goes a peer takes whole.
    const std::size_t half = LARGEST_CLIPBOARD_COPY / 2;
    const auto both =
        shared({{{ClipboardKind::Text}, Bytes(half, 'a')}, {{ClipboardKind::Html}, Bytes(half + 1, 'b')}});
    ASSERT_EQ(both.size(), 1);
    EXPECT_EQ(both[0].format(), vadro::Text);
    EXPECT_LT(both[0].content().size(), 1 << 20);
    EXPECT_EQ(clipboard_copy_from_proto(both).value().at(0).data.size(), half);
    EXPECT_THAT(shared({{{ClipboardKind::Text}, Bytes(LARGEST_CLIPBOARD_COPY + 1, 'a')}}), testing::IsEmpty());
    EXPECT_THAT(shared({{{ClipboardKind::Text}, Bytes(LARGEST_CLIPBOARD_COPY, 'a')}}), testing::SizeIs(1));
}

TEST_F(ClipboardTest, EveryFormatOfACopyIsOfferedAndReadBackInOrder) {
    update_clipboard(
        {entry(vadro::Special, "cells", "XML Spreadsheet"), entry(vadro::ImageSvg, "<svg/>"), pixels(2, 2, 16),
         entry(vadro::Rtf, "{\\rtf1}"), entry(vadro::Html, "<b>é</b>"), entry(vadro::Text, "é€"),
         entry(vadro::Special, "x", "TARGETS"), entry(vadro::Special, Bytes(1, 0), "dyn.com.kelvoran.owner")},
        ClipboardSide::Client);
    ASSERT_TRUE(eventually([] { return paste() == "é€"; }));
    EXPECT_EQ(paste("STRING"), "\xE9?");
    EXPECT_EQ(paste("text/html"), "<b>é</b>");
    EXPECT_THAT(paste("image/png"), testing::StartsWith("\x89PNG"));
    EXPECT_THAT(paste("TARGETS"), testing::HasSubstr("image/svg+xml"));
    EXPECT_EQ(paste("dyn.com.kelvoran.owner"), "\x02");

    EXPECT_FALSE(check_clipboard(context));
    const auto message = read_clipboard_message(context, OwnWrites::Include).value();
    std::vector<int> formats;
    for (const auto& clipboard : message.multi_clipboards().clipboards()) formats.push_back(clipboard.format());
    EXPECT_THAT(formats, testing::ElementsAre(vadro::Text, vadro::Html, vadro::Rtf, vadro::ImagePng, vadro::ImageSvg,
                                              vadro::Special));
}

TEST_F(ClipboardTest, APeersNameBecomesAnAtomWhereTheServerHasItOrWhileTheProcessHasMadeFew) {
    using platform::x11::NewNames;
    const auto x = support::must(platform::x11::Connection::open());
    const xcb_atom_t known = x.atom("application/x-known-cells");
    NewNames names(2);
    const xcb_atom_t first = names.atom(x, "application/x-first-cells");
    EXPECT_NE(first, XCB_ATOM_NONE);
    EXPECT_NE(names.atom(x, "application/x-second-cells"), XCB_ATOM_NONE);
    EXPECT_EQ(names.atom(x, "application/x-third-cells"), XCB_ATOM_NONE);
    EXPECT_EQ(x.existing_atom("application/x-third-cells"), XCB_ATOM_NONE);
    EXPECT_EQ(names.atom(x, "application/x-known-cells"), known);
    EXPECT_EQ(names.atom(x, "application/x-first-cells"), first);

    // The process's own share: a name that no application of the display has met still arrives.
    update_clipboard({entry(vadro::Special, "1\t2", "application/x-new-cells"), entry(vadro::Text, "1 2")},
                     ClipboardSide::Client);
    ASSERT_TRUE(eventually([] { return paste() == "1 2"; }));
    EXPECT_EQ(paste("application/x-new-cells"), "1\t2");
}

TEST_F(ClipboardTest, TheNewestSoundUpdateWins) {
    Clipboard slow = entry(vadro::Text, vadro_common::compress(Bytes(16 << 20, 'a')));
    slow.set_compress(true);
    Clipboard damaged = entry(vadro::Text, "not zstd");
    damaged.set_compress(true);

    update_clipboard({slow}, ClipboardSide::Host);
    update_clipboard({entry(vadro::Text, "newest"), entry(vadro::Html, "marker"), damaged}, ClipboardSide::Host);
    update_clipboard({damaged}, ClipboardSide::Host);
    ASSERT_TRUE(eventually([] { return paste("text/html") == "marker"; }));
    EXPECT_EQ(paste(), "newest");
}

TEST_F(ClipboardTest, ACopyThatFailsHoweverItFailsGivesWayToTheNext) {
    // As unpacking throws where a legal copy finds the memory gone, or anything else goes wrong while it is written.
    const std::function<void()> failures[] = {
        [] { throw std::bad_alloc(); },
        [] { throw std::runtime_error("broken"); },
        [] { throw 1; },
    };
    std::atomic<std::size_t> unpacked = 0;
    ClipboardUpdater updater([&](std::vector<Clipboard> clipboards) {
        if (content_of(clipboards.at(0)).starts_with("fails")) failures[unpacked++]();
        return clipboard_copy_from_proto(std::move(clipboards));
    });
    for (std::size_t failure = 0; failure < std::size(failures); ++failure) {
        const std::string written = fmt::format("written after failure {}", failure);
        updater.post({entry(vadro::Text, "fails")}, ClipboardSide::Host);
        ASSERT_TRUE(eventually([&] { return unpacked > failure; }));
        updater.post({entry(vadro::Text, written)}, ClipboardSide::Host);
        EXPECT_TRUE(eventually([&] { return paste() == written; })) << written;
    }
}

TEST_F(ClipboardTest, AReadThatANewerCopyOvertakesIsNotShared) {
    // A copy that is shared, and one too large to share, for which the empty copy would go.
    for (const std::size_t length : {std::size_t{4} << 20, LARGEST_CLIPBOARD_COPY + 1}) {
        for (const bool from_peer : {true, false}) {
            const std::string newer =
                fmt::format("newer than {} bytes, {}", length, from_peer ? "the peer's" : "local");
            SCOPED_TRACE(newer);
            const auto said = copy_slowly(length);
            auto read = std::async(std::launch::async, [&] { return check_clipboard(context); });
            ASSERT_TRUE(eventually([&] { return said().contains("asked"); }));
            if (from_peer) {
                update_clipboard({entry(vadro::Text, newer)}, ClipboardSide::Host);
            } else {
                copy(newer);
            }
            const auto sent = read.get();
            EXPECT_FALSE(sent) << content_of(sent->multi_clipboards().clipboards(0)).substr(0, 64);

            // The newer copy's own change brings it, unless it is the peer's, which the peer holds already.
            const auto next = check_clipboard(context);
            if (from_peer) {
                EXPECT_FALSE(next);
            } else {
                EXPECT_EQ(content_of(next.value().multi_clipboards().clipboards(0)), newer);
            }
        }
    }
}

TEST_F(ClipboardTest, OtherEncodingsBecomeUtf8) {
    copy("caf\xE9", "STRING");
    EXPECT_EQ(content_of(wait_for_copy().value().multi_clipboards().clipboards().at(0)), "café");
    copy(Bytes("\xFF\xFE<\0\xE9\0>\0", 8), "text/html");
    ASSERT_TRUE(eventually([] { return !paste("TARGETS").contains("STRING"); }));
    EXPECT_EQ(content_of(wait_for_copy().value().multi_clipboards().clipboards().at(0)), "<é>");
}

TEST_F(ClipboardTest, AHungOwnerCostsOnlyItsCopy) {
    EXPECT_FALSE(check_clipboard(context));
    Witness hung;
    hung.hog_clipboard();
    EXPECT_FALSE(check_clipboard(context));
    copy("alive");
    EXPECT_EQ(content_of(wait_for_copy().value().multi_clipboards().clipboards().at(0)), "alive");
}

TEST_F(ClipboardTest, SubscribersHearOfChangesUntilTheyLeave) {
    auto first = rt::unbounded_channel<ClipboardEvent>();
    auto second = rt::unbounded_channel<ClipboardEvent>();
    support::must(clipboard_listener::subscribe("first", std::move(first.sender)));
    support::must(clipboard_listener::subscribe("second", std::move(second.sender)));
    clipboard_listener::unsubscribe("first");
    copy("news");

    EXPECT_EQ(second.receiver.blocking_recv_for(30s), ClipboardEvent::Changed);
    EXPECT_EQ(clipboard_listener::change_count(), 1);
    EXPECT_EQ(first.receiver.try_recv(), ClipboardEvent::Stopped);
    EXPECT_TRUE(first.receiver.is_finished());
    clipboard_listener::unsubscribe("second");
}

TEST(ClipboardProto, SkipsWhatIsDamagedOrUnsafe) {
    Clipboard damaged = entry(vadro::ImagePng, "not zstd");
    damaged.set_compress(true);
    for (const Clipboard& clipboard :
         {damaged, entry(vadro::Text, "\xFF"), pixels(2, 2, 15), pixels(2, 2, 17), pixels(-2, -2, 16),
          entry(static_cast<vadro::ClipboardFormat>(3), "x"), entry(vadro::Special, "x", ""),
          entry(vadro::Special, "x", "MULTIPLE"), entry(vadro::Special, "x", std::string("TARGETS\0x", 9))}) {
        EXPECT_THAT(clipboard_copy_from_proto({clipboard, entry(vadro::Html, "<b>")}).value(), testing::SizeIs(1))
            << clipboard.ShortDebugString();
    }
}

TEST(ClipboardProto, AllTheFormatsOfACopyUnpackToNoMoreThanAPeerSends) {
    const std::size_t most = LARGEST_CLIPBOARD_COPY;
    const Bytes zeros(most + 1, '\0');
    const auto zeros_of = [&](std::size_t size) { return ByteView(zeros).substr(0, size); };
    // A frame that is damaged only past what the copy has left: the unpacking stops before it meets the damage.
    Clipboard damaged_late = packed(vadro::Html, Bytes(zeros_of(most / 2)));
    damaged_late.mutable_content()->append("not zstd");
    Clipboard damaged_pixels = pixels(8192, 8191, 0);
    damaged_pixels.set_content("not zstd");
    damaged_pixels.set_compress(true);
    Clipboard small_pixels = pixels(2, 2, 0);
    *small_pixels.mutable_content() = vadro_common::compress(Bytes(16, 'p'));
    small_pixels.set_compress(true);

    const std::tuple<const char*, std::vector<Clipboard>, std::size_t> cases[] = {
        {"one format at the bound", {packed(vadro::Text, Bytes(zeros_of(most)))}, 1},
        {"one format past it", {packed(vadro::Text, zeros)}, 0},
        {"two that pass it together",
         {packed(vadro::Text, Bytes(zeros_of(most / 2))), packed(vadro::Html, Bytes(zeros_of(most / 2 + 1)))},
         0},
        {"the second stops as it passes what is left",
         {packed(vadro::Text, Bytes(zeros_of(most / 2 + 1))), damaged_late},
         0},
        {"what came unpacked counts too",
         {entry(vadro::ImagePng, Bytes(zeros_of(most / 2))), packed(vadro::Text, Bytes(zeros_of(most / 2 + 1)))},
         0},
        {"pixels at their size, before they are unpacked", {damaged_pixels}, 0},
        {"pixels of more than memory", {pixels(1 << 15, 1 << 15, 0)}, 0},
        {"pixels past what is left", {packed(vadro::Text, Bytes(zeros_of(most - 15))), small_pixels}, 0},
        {"pixels within what is left", {packed(vadro::Text, Bytes(zeros_of(most - 16))), small_pixels}, 2},
        {"pixels beside a PNG, which are not unpacked",
         {entry(vadro::ImagePng, "png"), pixels(1 << 15, 1 << 15, 0)},
         1},
    };
    for (const auto& [name, clipboards, kept] : cases) {
        const auto entries = clipboard_copy_from_proto(clipboards);
        EXPECT_EQ(entries ? entries->size() : 0, kept) << name;
        const std::string refusal = fmt::format("its formats unpack past the {} bytes of a copy", most);
        if (!entries) EXPECT_THAT(entries.error().message(), testing::StartsWith(refusal)) << name;
        EXPECT_EQ(entries.has_value(), kept > 0) << name;
    }
}

TEST(ClipboardProto, ACopyHoldsNoMoreFormatsThanAPeerSends) {
    std::vector<Clipboard> copy(MOST_CLIPBOARD_FORMATS, entry(vadro::Html, "<b>"));
    EXPECT_THAT(clipboard_copy_from_proto(copy).value(), testing::SizeIs(MOST_CLIPBOARD_FORMATS));
    copy.push_back(entry(vadro::Html, "<b>"));
    const auto refused = clipboard_copy_from_proto(copy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "it holds 65 formats, where a peer sends 64 at most");
}

TEST(ClipboardProto, CompressesOnlyWhereItPays) {
    using platform::ClipboardKind;
    EXPECT_FALSE(clipboard_data_to_proto({{ClipboardKind::Text}, "short"}).compress());
    EXPECT_FALSE(clipboard_data_to_proto({{ClipboardKind::Png}, Bytes(1000, 'a')}).compress());
    const Clipboard compressed = clipboard_data_to_proto({{ClipboardKind::Html}, Bytes(1000, 'a')});
    EXPECT_TRUE(compressed.compress());
    EXPECT_EQ(clipboard_copy_from_proto({compressed}).value().at(0).data, Bytes(1000, 'a'));
}

TEST(ClipboardProto, OldPeersGetTheTextAlone) {
    vadro::MultiClipboards multi;
    *multi.add_clipboards() = entry(vadro::Html, "<b>");
    EXPECT_FALSE(get_msg_if_not_support_multi_clip("1.2.9", "Windows", multi));
    *multi.add_clipboards() = entry(vadro::Text, "text");

    const std::tuple<const char*, const char*, bool> peers[] = {
        {"1.2.9", "Windows", true}, {"1.3.0", "Windows", false}, {"1.3.0", "", true},
        {"1.4.0", "iOS", true},     {"1.3.2", "Android", true},  {"1.3.3", "Android", false},
    };
    for (const auto& [version, platform, is_old] : peers) {
        const auto reduced = get_msg_if_not_support_multi_clip(version, platform, multi);
        EXPECT_EQ(reduced ? reduced->clipboard().content() : "", is_old ? "text" : "") << version << platform;
    }
}

}  // namespace
