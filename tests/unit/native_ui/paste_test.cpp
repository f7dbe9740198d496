#include "native_ui/session/paste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "common/packet_limits.h"
#include "desktop/clipboard_proto.h"
#include "native_ui/lang/tables.h"
#include "native_ui/lang/translate.h"
#include "vadro_common/compress.h"
#include "vadro_common/crypto.h"

namespace kelvoran::native_ui {
namespace {

using desktop::LARGEST_CLIPBOARD_COPY;
using platform::ClipboardKind;

/// A clipboard that holds these formats, or fails to give one of them.
class HeldCopy final : public platform::ClipboardReader {
public:
    explicit HeldCopy(std::map<ClipboardKind, Result<Bytes>> formats) : formats_(std::move(formats)) {}

    Result<std::vector<platform::ClipboardEntry>> read(std::span<const platform::ClipboardType> wanted) override {
        std::vector<platform::ClipboardEntry> entries;
        for (const platform::ClipboardType& type : wanted) {
            const auto format = formats_.find(type.kind);
            if (format == formats_.end()) continue;
            entries.push_back({.type = type, .data = TRY(Result<Bytes>(format->second))});
        }
        return entries;
    }

    bool is_same_copy_as_before() const override { return false; }
    bool is_overtaken() override { return false; }

private:
    std::map<ClipboardKind, Result<Bytes>> formats_;
};

rt::Failure too_large() {
    return fail(Error("the clipboard's contents are too large", make_error_code(std::errc::value_too_large)));
}

/// A picture's bytes hardly pack.
Bytes picture_of(std::size_t size) {
    Bytes bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
    return bytes;
}

TEST(Paste, SendsThePictureElseTheTextAsTheClipboardsSharingPacksThem) {
    const Bytes png = picture_of(3'600'000);
    const Bytes text(LARGEST_CLIPBOARD_COPY, 'x');
    const struct {
        std::map<ClipboardKind, Result<Bytes>> formats;
        std::optional<Paste::Kind> kind;
        Bytes content;
    } cases[] = {
        {{{ClipboardKind::Png, png}, {ClipboardKind::Text, Bytes("a name")}}, Paste::Kind::Picture, png},
        {{{ClipboardKind::Text, Bytes("短文")}}, Paste::Kind::Text, "短文"},
        {{{ClipboardKind::Png, Bytes()}, {ClipboardKind::Text, text}}, Paste::Kind::Text, text},
        {{{ClipboardKind::Text, Bytes()}}, std::nullopt, {}},
        {{{ClipboardKind::Html, Bytes("<b>not pasted</b>")}}, std::nullopt, {}},
    };
    for (const auto& [formats, kind, content] : cases) {
        HeldCopy clipboard(formats);
        const auto paste = read_paste(clipboard);
        ASSERT_TRUE(paste) << paste.error().message();
        ASSERT_EQ(paste->has_value(), kind.has_value());
        if (!kind) continue;
        EXPECT_EQ((*paste)->kind, *kind);
        const auto& formats_sent = (*paste)->message.multi_clipboards().clipboards();
        ASSERT_EQ(formats_sent.size(), 1);
        const vadro::Clipboard& sent = formats_sent[0];
        EXPECT_EQ(sent.format(), *kind == Paste::Kind::Picture ? vadro::ImagePng : vadro::Text);
        EXPECT_EQ(sent.compress(), *kind == Paste::Kind::Text && content.size() > 100);
        EXPECT_EQ(sent.compress() ? vadro_common::decompress(sent.content()) : sent.content(), content);
    }
}

TEST(Paste, ACopyThatTheHostWouldNotTakeIsRefusedAndNoOtherFormatTakesItsPlace) {
    const std::map<ClipboardKind, Result<Bytes>> copies[] = {
        {{ClipboardKind::Text, Bytes(LARGEST_CLIPBOARD_COPY + 1, 'x')}},
        {{ClipboardKind::Png, picture_of(LARGEST_CLIPBOARD_COPY + 1)}, {ClipboardKind::Text, Bytes("a name")}},
        {{ClipboardKind::Png, too_large()}, {ClipboardKind::Text, Bytes("a name")}},
        {{ClipboardKind::Text, too_large()}},
    };
    for (const auto& copy : copies) {
        HeldCopy clipboard(copy);
        const auto paste = read_paste(clipboard);
        ASSERT_FALSE(paste);
        EXPECT_TRUE(paste.error().is(std::errc::value_too_large)) << paste.error().message();
    }

    HeldCopy unanswered({{ClipboardKind::Text, fail("the clipboard's owner doesn't answer")}});
    const auto paste = read_paste(unanswered);
    ASSERT_FALSE(paste);
    EXPECT_FALSE(paste.error().is(std::errc::value_too_large));
}

// The window shows the reason as it is given, under a title of its own: each failure has a reason of its own, and
// every table words each as a sentence, never as the log does.
TEST(Paste, EachRefusalSaysWhyInASentenceOfEveryTable) {
    const std::pair<std::map<ClipboardKind, Result<Bytes>>, std::string> failures[] = {
        {{{ClipboardKind::Text, Bytes(LARGEST_CLIPBOARD_COPY + 1, 'x')}}, "paste-too-large-{64}-tip"},
        {{{ClipboardKind::Png, too_large()}}, "paste-too-large-{64}-tip"},
        {{{ClipboardKind::Text,
           fail(Error("the clipboard's owner doesn't answer", make_error_code(std::errc::timed_out)))}},
         "paste-owner-silent-tip"},
        {{{ClipboardKind::Text, fail("The connection to the X server is lost")}}, "paste-unreadable-tip"},
    };
    std::vector<std::string> keys{std::string(NO_SESSION_TO_PASTE)};
    for (const auto& [copy, key] : failures) {
        HeldCopy clipboard(copy);
        const auto paste = read_paste(clipboard);
        ASSERT_FALSE(paste);
        EXPECT_EQ(refusal_key(paste.error()), key) << paste.error().message();
        keys.push_back(key);
    }

    // Thai ends a sentence with a space, or with nothing.
    const auto ends_a_sentence = [](std::string_view code, std::string_view text) {
        return code == "th" || std::ranges::any_of(std::initializer_list<std::string_view>{".", "。", "।", "۔"},
                                                   [&](std::string_view mark) { return text.ends_with(mark); });
    };
    for (const std::string& key : keys) {
        const std::string english = lang::translate(key, "en", "Pavrinel");
        for (const lang::TableSource& table : lang::table_sources()) {
            const std::string text = lang::translate(key, table.code, "Pavrinel");
            EXPECT_FALSE(text.contains("-tip") || text.contains("{}")) << table.code << ": " << text;
            if (table.code != "en") EXPECT_NE(text, english) << table.code << ": " << key;
            EXPECT_FALSE(std::islower(static_cast<unsigned char>(text.front()))) << table.code << ": " << text;
            EXPECT_TRUE(ends_a_sentence(table.code, text)) << table.code << ": " << text;
        }
    }
}

// The largest picture that a paste sends reaches the host whole: in a packet the host takes, sealed.
TEST(Paste, TheLargestPictureFitsThePacketThatTheHostTakes) {
    HeldCopy clipboard({{ClipboardKind::Png, picture_of(LARGEST_CLIPBOARD_COPY)}});
    const auto paste = read_paste(clipboard);
    ASSERT_TRUE(paste && *paste);
    EXPECT_LE((*paste)->message.ByteSizeLong() + vadro_common::crypto::MAC_SIZE, LOGGED_IN_PACKET_LIMIT);
    EXPECT_TRUE(desktop::clipboard_copy_from_proto({(*paste)->message.multi_clipboards().clipboards(0)}));
}

}  // namespace
}  // namespace kelvoran::native_ui
